// Credentials for HTTP authentication: protected credential records, the terminal prompt, a
// provider of one fixed credential, and a cache that reuses credentials once they have worked.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_string.h"

namespace Orvane {

// Target kinds of CredentialProvider::getCredential.
enum : int32_t { kCredentialServer = 1, kCredentialProxy = 2 };
// Flags of getCredential. Bit 0 would let a saved credential answer without a prompt (nothing is
// saved here, so it changes nothing); bit 1 tells the user that the last attempt was refused.
enum : int32_t { kCredentialMayUseSaved = 1, kCredentialLastRefused = 2 };

// One user name and password for a target. The texts handed out are Strings, whose buffers are
// wiped when freed.
class CredentialInfo : public Referable {
 public:
  ~CredentialInfo() override = default;
  virtual String getTarget() = 0;
  virtual String getUserName() = 0;
  virtual String getPassword() = 0;
  // Reports whether the credential worked.
  virtual void confirm(bool ok) = 0;
  virtual bool isConfirmed() = 0;
};

// A source of credentials. getCredential takes the target kind (kCredentialServer or
// kCredentialProxy), the key that names what is asked for ("realm (host:port)" for a server,
// "realm (proxy)" for a proxy) and flags; it returns null when there is no credential.
class CredentialProvider : public Referable {
 public:
  ~CredentialProvider() override = default;
  virtual AutoPtr<CredentialInfo> getCredential(int32_t kind, const String& key, int32_t flags) = 0;

  // A provider that asks the user on the terminal (/dev/tty): the caption, the message (the
  // format filled with the key when the format is not empty, else the key; control bytes are not
  // shown), then the host on a line of its own, a user name of at most kMaxUserNameBytes and a
  // password of at most kMaxPasswordBytes read with echo off. No terminal, an empty name, the end
  // of input or a line that is too long give no credential. Echo is on again on every way out,
  // also when a signal ends the process during the password.
  static AutoPtr<CredentialProvider> create(const String& caption, const String& messageFormat);
  // A provider that answers one credential (target `target`) whatever it is asked.
  static AutoPtr<CredentialProvider> createSimple(const String& user, const String& password, const String& target);
};

// Longest answers the prompt takes, in bytes.
constexpr uint32_t kMaxUserNameBytes = 513;
constexpr uint32_t kMaxPasswordBytes = 256;

class CredMap;

// A provider in front of another one: the credential it hands out for a key is kept and, once
// confirmed, given again for that key without asking the base provider. A credential confirmed
// as refused is forgotten. The records it hands out keep the cache's store alive, so they may
// outlive the cache.
class CredentialProviderCache : public CredentialProvider {
 public:
  // A null base throws errInvalidParam "CredentialProviderCache: inBaseCredCache is NULL!".
  explicit CredentialProviderCache(CredentialProvider* base);
  ~CredentialProviderCache() override;
  AutoPtr<CredentialInfo> getCredential(int32_t kind, const String& key, int32_t flags) override;

 private:
  AutoPtr<CredentialProvider> base_;
  AutoPtr<CredMap> map_;
};

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// Opens the terminal the prompt talks to and returns a descriptor that the prompt closes; -1
// means there is none.
typedef int (*TerminalFactory)(void* user);
// Test switch: the prompt's terminal comes from `factory` (a pseudo-terminal in tests); null
// restores /dev/tty.
void setTerminalFactoryForTest(TerminalFactory factory, void* user);
// The text the prompt shows for `text`: printable ASCII and UTF-8 characters from U+00A0 on are
// kept, control bytes (ESC included), C1 controls and broken sequences dropped.
Orvane::String printableText(const Orvane::String& text);
}  // namespace _Orv_Internal_NS_
