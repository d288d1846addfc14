// Document security rules: privileges, property lookup and expiry.
#include "security/djv_security.h"

#include "orv_error.h"
#include "orv_utf.h"

using Orvane::String;
using Orvane::Time;
using Orvane::DjVu::PropertySet;
using Orvane::DjVu::SecurityProvider;

namespace {

// Indexed by SecurityPrivilege value, so the order must match the enum; the same strings are the
// keys looked up in permission records.
constexpr const char* kPrivilegeNames[] = {"SecurityEnforcement", "AllPriv", "Edit",    "Print",
                                           "Save",                "ReadProp", "EditProp"};
// isPermitted and hasPrivilege accept only indexes from here to kLastPrivilege, 2 to 6, so
// SecurityEnforcement and AllPriv are never asked for directly.
constexpr uint32_t kFirstPrivilege = Orvane::DjVu::privEdit;
constexpr uint32_t kLastPrivilege = Orvane::DjVu::privEditProp;
// Years an "ExpireDate" may name: four digits, as the date form is written by people.
constexpr uint32_t kFirstExpiryYear = 1;
constexpr uint32_t kLastExpiryYear = 9999;

// The comparison ignores case, so "yes" or "YES" grant too; any other value, an empty one
// included, does not.
bool isYes(const String& value) { return String::compareNoCase(value, String(Orvane::Utf8Str("Yes"))) == 0; }

String key(const char* text) { return String(Orvane::Utf8Str(text)); }

// "Expiry": digits with an optional fraction; anything else is -1.
Time parseSeconds(const String& text) {
  const char* p = text.getBuffer();
  const char* end = p + text.getLength();
  uint64_t seconds = 0;
  // A value above INT64_MAX fails here, so the cast to int64_t below cannot turn negative.
  if (!_Orv_Internal_NS_::readDecimal(p, end, uint64_t(INT64_MAX), seconds)) return Time(-1);
  // The fraction is skipped, not rounded: "100.9" yields 100 seconds.
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
    }
  }
  // Any character left after the digits and fraction, as in "100s", makes the whole value -1.
  return p == end ? Time(int64_t(seconds)) : Time(-1);
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t daysInMonth(uint32_t month, uint32_t year) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "ExpireDate": month/day/year of a real date, as local midnight; anything else is -1.
Time parseDate(const String& text) {
  const char* p = text.getBuffer();
  const char* end = p + text.getLength();
  uint64_t field[3];
  for (int i = 0; i < 3; ++i) {
    // Every field after the first must follow exactly one '/', so "3//2024" fails here.
    if (i > 0 && (p == end || *p++ != '/')) return Time(-1);
    if (!_Orv_Internal_NS_::readDecimal(p, end, UINT32_MAX, field[i])) return Time(-1);
  }
  const uint64_t month = field[0], day = field[1], year = field[2];
  // The month and year tests come before daysInMonth, so kDays is never indexed outside 1..12; for
  // "2/30/2024", daysInMonth(2, 2024) is 29, so day 30 gives -1.
  if (p != end || month < 1 || month > 12 || year < kFirstExpiryYear || year > kLastExpiryYear ||
      day < 1 || day > daysInMonth(uint32_t(month), uint32_t(year)))
    return Time(-1);
  return Time(int(year), int(month), int(day), 0, 0, 0, false);
}

}  // namespace

namespace Orvane::DjVu {

const char* getPrivilegeName(uint32_t privilege) {
  return privilege < sizeof kPrivilegeNames / sizeof kPrivilegeNames[0] ? kPrivilegeNames[privilege] : nullptr;
}

bool SecurityProvider::isPermitted(uint32_t privilege, const String& user) {
  // This is tested before isEnforced, so an index outside 2 to 6 throws even when nothing is
  // enforced.
  if (privilege < kFirstPrivilege || privilege > kLastPrivilege) {
    ORV_THROW("Orvane::DjVu::SecurityProvider::isPermitted", errInvalidParam, "Only privileges can be acceptable.");
  }
  if (!isEnforced()) return true;
  // A null record makes hasPrivilege return false, so a user without a record is denied.
  return _Orv_Internal_NS_::hasPrivilege(getUserPermissions(user), privilege);
}

void SecurityProvider::throwIfNoPermission(uint32_t privilege, const String& user) {
  if (isPermitted(privilege, user)) return;
  // isPermitted has already thrown for indexes outside 2 to 6, so getPrivilegeName always returns
  // a name here.
  ORV_THROW("Orvane::DjVu::SecurityProvider::throwIfNoPermission", errPrivilegeDenied,
            String::format("\"%s\" is not permitted!", getPrivilegeName(privilege)));
}

}  // namespace Orvane::DjVu

namespace _Orv_Internal_NS_ {

bool hasPrivilege(const PropertySet* record, uint32_t privilege) {
  if (!record || privilege < kFirstPrivilege || privilege > kLastPrivilege) return false;
  // "AllPriv" grants every privilege in range before the privilege's own entry is consulted.
  return isYes(record->get(key(kPrivilegeNames[Orvane::DjVu::privAllPriv]))) ||
         isYes(record->get(key(kPrivilegeNames[privilege])));
}

String getSecurityProperty(SecurityProvider* provider, const String& name, const String& user) {
  // Document-wide values take precedence; an empty value falls through to the user's record, so it
  // cannot blank out a user's setting.
  if (const PropertySet* document = provider->getDocumentProperties()) {
    String value = document->get(name);
    if (!value.isEmpty()) return value;
  }
  if (const PropertySet* record = provider->getUserPermissions(user)) return record->get(name);
  return String();
}

Time getExpiry(SecurityProvider* provider, const String& user) {
  const String seconds = getSecurityProperty(provider, key("Expiry"), user);
  // A non-empty "Expiry" decides alone, even when it fails to parse; "ExpireDate" is read only
  // when "Expiry" is empty in both places.
  if (!seconds.isEmpty()) return parseSeconds(seconds);
  const String date = getSecurityProperty(provider, key("ExpireDate"), user);
  if (!date.isEmpty()) return parseDate(date);
  return Time(0);
}

bool isExpired(SecurityProvider* provider, const String& user) {
  const PropertySet* record = provider->getUserPermissions(user);
  // Only the user's record is checked for "AllPriv" here; a document-wide "AllPriv" does not
  // exempt the user from expiry.
  if (record && isYes(record->get(key(kPrivilegeNames[Orvane::DjVu::privAllPriv])))) return false;
  const Time expiry = getExpiry(provider, user);
  // 0 means no expiry is set; the -1 of a malformed value is in the past, so it reports expired.
  if (expiry.getTime() == 0) return false;
  return Time::now().getTime() >= expiry.getTime();
}

}  // namespace _Orv_Internal_NS_
