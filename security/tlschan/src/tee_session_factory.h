#pragma once

// The plug-in's one way to the TEE token: the provider initialised once per
// component (shared with any other user in the process), the token chosen
// once, and a fresh session for every caller that asks.

#include <memory>

#include "nx/pkcs11/pkcs11.h"
#include "security_configuration.h"

namespace nx::tls_manager_botan {

class Tee_session_factory_base {
public:
    virtual ~Tee_session_factory_base() = default;
    // A new read-write session without login; throws the PKCS#11 layer's
    // errors.
    virtual std::unique_ptr<nx::pkcs11::Session> create_session() const = 0;
};

class Tee_session_factory final : public Tee_session_factory_base {
public:
    // Throws Tls_manager_exception "No slots available in OP-TEE" without a
    // usable token, the PKCS#11 layer's errors when the provider fails.
    explicit Tee_session_factory(const Token_settings& settings);

    std::unique_ptr<nx::pkcs11::Session> create_session() const override;

private:
    std::shared_ptr<nx::pkcs11::Module> m_module;
    CK_SLOT_ID m_slot = 0;
};

} // namespace nx::tls_manager_botan
