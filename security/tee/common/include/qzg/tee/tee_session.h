#pragma once

// One read-write session on the TEE's PKCS#11 token, for one library
// operation. The provider is the one already loaded into the process; it is
// initialised once per process and shared (a second initialisation would
// fail, and finalising it would end every other thread's session), so the
// module goes with the last session that uses it.

#include <memory>
#include <optional>

#include "nx/pkcs11/pkcs11.h"

namespace TEESession {

class TEESession {
public:
    // `login`: log in as the normal user with the user PIN of the
    // deployment (see tee_user_pin.h). Throws nx::pkcs11::Error when the
    // provider, the session or the login fails; no token present is no
    // error: `opened` is then false.
    explicit TEESession(bool login);
    ~TEESession();
    TEESession(const TEESession&) = delete;
    TEESession& operator=(const TEESession&) = delete;

    bool opened = true;
    std::shared_ptr<nx::pkcs11::Module> module;
    std::optional<CK_SLOT_ID> slot;
    std::unique_ptr<nx::pkcs11::Session> session;
};

} // namespace TEESession
