// A library that uses the PKCS#11 layer on its own, as a plug-in does: the
// test loads two copies of it privately (RTLD_LOCAL) into a process that has
// no PKCS#11 layer of its own.

#include <memory>

#include "nx/pkcs11/pkcs11.h"

namespace {

std::shared_ptr<nx::pkcs11::Module> g_module;
std::unique_ptr<nx::pkcs11::Session> g_session;

} // namespace

extern "C" {

// 0, or the provider's error.
__attribute__((visibility("default"))) long user_open(const char* path)
{
    try {
        g_module = nx::pkcs11::Module::acquire(path);
        g_session = std::make_unique<nx::pkcs11::Session>(g_module, nx::pkcs11::select_token(*g_module, "").value());
        return 0;
    } catch (const nx::pkcs11::Error& error) {
        return static_cast<long>(error.rv() == CKR_OK ? CKR_GENERAL_ERROR : error.rv());
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

__attribute__((visibility("default"))) const void* user_module() { return g_module.get(); }

// 0 when the session can still search the token, else the provider's error.
__attribute__((visibility("default"))) long user_search()
{
    CK_OBJECT_CLASS object_class = CKO_SECRET_KEY;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &object_class, sizeof object_class}};
    const CK_RV rv = g_session->functions()->C_FindObjectsInit(g_session->handle(), templ, 1);
    if (rv != CKR_OK) {
        return static_cast<long>(rv);
    }
    return static_cast<long>(g_session->functions()->C_FindObjectsFinal(g_session->handle()));
}

__attribute__((visibility("default"))) void user_close()
{
    g_session.reset();
    g_module.reset();
}

} // extern "C"
