// SecurityProvider rules: privileges from permission records, property precedence, expiry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../djvu_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "security/djv_security.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::PropertySet;
using Orvane::DjVu::SecurityProvider;
namespace in = _Orv_Internal_NS_;

namespace {

// Takes the text up to its NUL.
String S(const char* text) { return String(Utf8Str(text)); }

// A provider with properties only: the rules under test never reach the cipher.
class RecordProvider : public SecurityProvider {
 public:
  // When false, isPermitted grants every privilege, as the enforcement test shows.
  bool enforced = true;
  AutoPtr<PropertySet> document = PropertySet::create();
  // Only the empty user name maps to this record; a null record means the user has no permissions.
  AutoPtr<PropertySet> user;  // the record of "", null: none

  bool isEnforced() override { return enforced; }
  PropertySet* getDocumentProperties() override { return document.get(); }
  // Any non-empty name gets no record.
  PropertySet* getUserPermissions(const String& name) override { return name.isEmpty() ? user.get() : nullptr; }
  // Throws: the rules under test must never reach the cipher.
  AutoPtr<Orvane::Stream> createCipherStream(Orvane::Storage*, uint32_t) override {
    ORV_THROW("RecordProvider::createCipherStream", Orvane::errNotImplemented, "no cipher");
  }
  AutoPtr<Orvane::DjVu::Chunk> getSecurityInfo() override {
    ORV_THROW("RecordProvider::getSecurityInfo", Orvane::errNotImplemented, "no security info");
  }
};

// Always sets a non-null record, even with no entries, so a case with no entries differs from a
// missing record.
AutoPtr<RecordProvider> providerWith(std::vector<std::pair<const char*, const char*>> entries) {
  AutoPtr<RecordProvider> p = new RecordProvider;
  p->user = PropertySet::create();
  for (const auto& [k, v] : entries) p->user->set(S(k), S(v));
  return p;
}

// "Yes" matches in any letter case but must match exactly, with no blanks. AllPriv grants any
// privilege, and AllPriv "No" does not block an entry of the privilege's own.
TEST(SecurityRights, PrivilegesFromTheRecord) {
  using namespace Orvane::DjVu;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> record;
    uint32_t privilege;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"AllPriv in lower case grants Print", {{"AllPriv", "yes"}}, privPrint, true},
      {"AllPriv grants EditProp", {{"AllPriv", "YES"}}, privEditProp, true},
      {"Print No without AllPriv refuses Print", {{"Print", "No"}}, privPrint, false},
      {"Print yEs grants Print", {{"Print", "yEs"}}, privPrint, true},
      {"Save granted says nothing of Edit", {{"Save", "Yes"}}, privEdit, false},
      {"a value with blanks is not Yes", {{"Save", " Yes"}}, privSave, false},
      {"AllPriv No leaves the own entry in force", {{"AllPriv", "No"}, {"ReadProp", "Yes"}}, privReadProp, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<RecordProvider> p = providerWith(c.record);
    EXPECT_EQ(p->isPermitted(c.privilege, String()), c.granted);
    // The record alone gives the same answer as the provider's isPermitted for the empty user.
    EXPECT_EQ(in::hasPrivilege(p->user.get(), c.privilege), c.granted);
  }
}

TEST(SecurityRights, EnforcementAndMissingRecord) {
  AutoPtr<RecordProvider> open = new RecordProvider;
  open->enforced = false;
  // Steps through every value from privEdit to privEditProp, treating the privileges as
  // consecutive numbers.
  for (uint32_t priv = Orvane::DjVu::privEdit; priv <= Orvane::DjVu::privEditProp; ++priv) {
    EXPECT_TRUE(open->isPermitted(priv, String())) << "not enforced grants privilege " << priv;
  }
  AutoPtr<RecordProvider> closed = new RecordProvider;
  // An enforced provider with no record refuses, and throwIfNoPermission names the privilege in
  // its error.
  EXPECT_FALSE(closed->isPermitted(Orvane::DjVu::privSave, String()));
  orv_test::expectError([&] { closed->throwIfNoPermission(Orvane::DjVu::privSave, String()); },
                        Orvane::errPrivilegeDenied, "\"Save\" is not permitted!");
  // These values are rejected as non-privileges even when enforcement is off, so the check comes
  // before the enforcement test.
  for (const uint32_t bad : {0u, 1u, 7u, 100u}) {
    orv_test::expectError([&] { open->isPermitted(bad, String()); }, Orvane::errInvalidParam,
                          "Only privileges can be acceptable.");
  }
}

TEST(SecurityRights, DocumentPropertiesTakePrecedence) {
  AutoPtr<RecordProvider> p = providerWith({{"Expiry", "100"}, {"Owner", "user"}});
  p->document->set(S("Expiry"), S("200"));
  // The document's Expiry of 200 wins over the record's 100.
  EXPECT_EQ(in::getExpiry(p.get(), String()).getTime(), 200);
  EXPECT_STREQ(in::getSecurityProperty(p.get(), S("Owner"), String()).c_str(), "user");
  p->document->set(S("Owner"), S("document"));
  EXPECT_STREQ(in::getSecurityProperty(p.get(), S("Owner"), String()).c_str(), "document");
  EXPECT_TRUE(in::getSecurityProperty(p.get(), S("Absent"), String()).isEmpty());
  // With no user record, the document property is still found.
  p->user = nullptr;
  EXPECT_STREQ(in::getSecurityProperty(p.get(), S("Owner"), String()).c_str(), "document");
}

TEST(SecurityRights, ExpiryForms) {
  // Fixes the local time zone, so date-form expiries, which count from local midnight, give fixed
  // second counts.
  orv_test::ScopedTimeZone tz("America/New_York");
  // Local midnight of 2009-12-31 in New York is 05:00 UTC.
  constexpr int64_t kMidnight20091231 = 1262235600;
  struct Case {
    const char* what;
    const char* expiry;
    const char* expireDate;
    int64_t expected;  // getExpiry
    bool expired;
  };
  // Expiry seconds take precedence over ExpireDate, and a fraction is dropped (1262304000.75 gives
  // 1262304000). "0" or nothing set means no expiry (0, not expired). Any malformed value gives -1
  // and counts as expired.
  const std::vector<Case> cases = {
      {"nothing set never expires", "", "", 0, false},
      {"seconds", "1262304000", "", 1262304000, true},
      {"seconds with a fraction dropped", "1262304000.75", "", 1262304000, true},
      {"seconds take precedence over the date", "4102444800", "12/31/2009", 4102444800, false},
      {"a date is local midnight", "", "12/31/2009", kMidnight20091231, true},
      {"a date far ahead", "", "1/1/2100", 4102462800, false},
      {"a leap day", "", "2/29/2096", 3981330000, false},
      {"midnight in summer time", "", "7/1/2099", 4086561600, false},
      {"zero seconds means none", "0", "", 0, false},
      // Malformed expiries count as expired, never as "never expires".
      {"seconds with letters", "soon", "", -1, true},
      {"negative seconds", "-5", "", -1, true},
      {"seconds beyond 64 bits", "99999999999999999999", "", -1, true},
      {"seconds with trailing text", "4102444800s", "", -1, true},
      {"a date with two fields", "", "12/31", -1, true},
      {"a date with text after it", "", "12/31/2099x", -1, true},
      {"a date with dashes", "", "2099-12-31", -1, true},
      {"month 13", "", "13/1/2099", -1, true},
      {"month 0", "", "0/1/2099", -1, true},
      {"day 0", "", "1/0/2099", -1, true},
      {"February 30", "", "2/30/2099", -1, true},
      {"February 29 of a common year", "", "2/29/2099", -1, true},
      {"year 10000", "", "1/1/10000", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record grants only Print, so expiry alone decides isExpired until AllPriv is added
    // below.
    AutoPtr<RecordProvider> p = providerWith({{"Print", "Yes"}});
    if (*c.expiry) p->user->set(S("Expiry"), S(c.expiry));
    if (*c.expireDate) p->user->set(S("ExpireDate"), S(c.expireDate));
    EXPECT_EQ(in::getExpiry(p.get(), String()).getTime(), c.expected);
    EXPECT_EQ(in::isExpired(p.get(), String()), c.expired);
    // With AllPriv "Yes" the record never expires, even when its expiry is malformed.
    p->user->set(S("AllPriv"), S("Yes"));
    EXPECT_FALSE(in::isExpired(p.get(), String())) << "AllPriv never expires";
  }
}

}  // namespace
