#pragma once

// Our access to a PKCS#11 token, on the standard C interface (p11-kit's
// pkcs11.h). A provider library is initialised once per process however many
// users it has: Module::acquire hands out shared references, the last one
// finalises it. Sessions keep their module alive, so a session may outlive
// the object that opened it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace nx::pkcs11 {

// A failed call of the provider; what() names the call and the return value.
class Error : public std::runtime_error {
public:
    Error(const std::string& call, CK_RV rv);
    explicit Error(const std::string& text) : std::runtime_error(text) {}
    // CKR_OK for failures that are no provider return value.
    CK_RV rv() const noexcept { return m_rv; }

private:
    CK_RV m_rv = CKR_OK;
};

// "CKR_PIN_INCORRECT" or "0x..." for values without a name here.
std::string rv_name(CK_RV rv);

struct Token_info {
    CK_SLOT_ID slot = 0;
    std::string label; // without the blank padding
    bool initialised = false;
};

class Module {
public:
    // The provider at `path`, or with an empty path the provider already
    // loaded into the process (its C_GetFunctionList found by symbol).
    // Throws Error when the library cannot be loaded or initialised.
    static std::shared_ptr<Module> acquire(const std::string& path);

    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    CK_FUNCTION_LIST* functions() const noexcept { return m_functions; }

    // Slots with a token present, in the provider's order. One listing at a
    // time in the process (see module.cpp).
    std::vector<Token_info> tokens() const;

    struct Access;

private:
    Module(CK_FUNCTION_LIST* functions, bool finalise);

    CK_FUNCTION_LIST* m_functions;
    bool m_finalise; // false when someone else had initialised the provider
};

// The token to use: the one labelled `label`, or with an empty label the
// first initialised one (a provider may list blank tokens beside it).
std::optional<CK_SLOT_ID> select_token(const Module& module, const std::string& label);

// One read-write session; closed with the object.
class Session {
public:
    Session(std::shared_ptr<Module> module, CK_SLOT_ID slot);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_SESSION_HANDLE handle() const noexcept { return m_handle; }
    CK_FUNCTION_LIST* functions() const noexcept { return m_module->functions(); }

    // A user already logged in (the login state is shared by all sessions of
    // the process) counts as success.
    void login_user(std::span<const std::uint8_t> pin);

    std::vector<CK_OBJECT_HANDLE> find(std::span<CK_ATTRIBUTE> templ) const;
    // The attribute's value; nullopt when the object has no such attribute
    // or does not reveal it.
    std::optional<std::vector<std::uint8_t>> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    CK_OBJECT_HANDLE create(std::span<CK_ATTRIBUTE> templ);

private:
    std::shared_ptr<Module> m_module;
    CK_SESSION_HANDLE m_handle = CK_INVALID_HANDLE;
};

// Throws Error(call, rv) unless rv is CKR_OK.
void check(const char* call, CK_RV rv);

} // namespace nx::pkcs11
