// Document security: the provider interface a caller implements, its privileges and the rules
// that read rights and expiry from the provider's property sets.
#pragma once

#include <cstdint>

#include "djv_propertyset.h"
#include "orv_autoptr.h"
#include "orv_string.h"
#include "orv_time.h"

namespace Orvane {
class Storage;
class Stream;
}  // namespace Orvane

namespace Orvane::DjVu {

class Chunk;

// Privilege indexes; the names (getPrivilegeName) are the keys of the permission records.
enum SecurityPrivilege : uint32_t {
  privSecurityEnforcement = 0,  // not a privilege for isPermitted
  privAllPriv = 1,              // grants every privilege 2 to 6
  privEdit = 2,
  privPrint = 3,
  privSave = 4,      // needed to write a collection that carries a provider
  privReadProp = 5,
  privEditProp = 6,  // needed to replace the provider of a collection
};

// "SecurityEnforcement", "AllPriv", "Edit", "Print", "Save", "ReadProp", "EditProp"; null for an
// index above 6.
const char* getPrivilegeName(uint32_t privilege);

// What a caller supplies to write secured documents: rights, the cipher and the security
// information. The toolkit holds no cipher of its own.
class SecurityProvider : public Referable {
 public:
  ~SecurityProvider() override = default;

  // Whether rights are enforced at all; false grants everything.
  virtual bool isEnforced() = 0;
  // The document-wide security properties (no new reference; owned by the provider).
  virtual PropertySet* getDocumentProperties() = 0;
  // The permission record of a user or null (no new reference). The toolkit asks for "".
  virtual PropertySet* getUserPermissions(const String& user) = 0;
  // A write stream that enciphers what it receives and writes the result to `target` at its
  // current position. `index` counts the enciphered leaves of one document from 0 in writing
  // order. The writer calls flushBuffer once all bytes are written, and that call completes the
  // output (and throws when it cannot); the release afterwards must not be needed for it.
  virtual AutoPtr<Stream> createCipherStream(Storage* target, uint32_t index) = 0;
  // The leaf "SINF" describing the document's security for readers; written unenciphered.
  virtual AutoPtr<Chunk> getSecurityInfo() = 0;

  // Whether the user holds the privilege (2 to 6; others throw errInvalidParam "Only privileges
  // can be acceptable."): always when not enforced, else by the user's record (none: false).
  bool isPermitted(uint32_t privilege, const String& user);
  // Throws errPrivilegeDenied "\"<name>\" is not permitted!" when isPermitted is false.
  void throwIfNoPermission(uint32_t privilege, const String& user);
};

}  // namespace Orvane::DjVu

namespace _Orv_Internal_NS_ {

// Whether the record grants the privilege (2 to 6): its "AllPriv" or the privilege's own entry is
// "Yes", in any ASCII case. Other indexes and a null record give false.
bool hasPrivilege(const Orvane::DjVu::PropertySet* record, uint32_t privilege);
// The document properties' value for the key when not empty, else the user's record's, else "".
Orvane::String getSecurityProperty(Orvane::DjVu::SecurityProvider* provider, const Orvane::String& key,
                                   const Orvane::String& user);
// The expiry: "Expiry" as decimal seconds since 1970 (a fraction dropped) when not empty, else
// "ExpireDate" "month/day/year" as local midnight of that day. Time 0 when neither is set; Time -1
// (long past) when the one in use does not parse, names no real date or lies outside the years
// 1..9999, so a malformed expiry counts as expired rather than as "never".
Orvane::Time getExpiry(Orvane::DjVu::SecurityProvider* provider, const Orvane::String& user);
// False when the user's record grants "AllPriv" or getExpiry is 0; else whether now is at or
// after the expiry.
bool isExpired(Orvane::DjVu::SecurityProvider* provider, const Orvane::String& user);

}  // namespace _Orv_Internal_NS_
