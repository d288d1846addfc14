// Internal interface between the portable credential records and the terminal prompt.
#pragma once

#include "orv_credentials.h"

namespace _Orv_Internal_NS_ {

// A credential record holding the three texts protected (wiped when freed), unconfirmed.
Orvane::AutoPtr<Orvane::CredentialInfo> createSimpleCredential(const Orvane::String& target, const Orvane::String& user,
                                                               const Orvane::String& password);

}  // namespace _Orv_Internal_NS_
