// Two plug-ins that each use the PKCS#11 layer, loaded privately (RTLD_LOCAL,
// as the communication runtime loads the channel manager) into a process
// without a PKCS#11 layer of its own: they share one initialisation of the
// provider, so that one of them finishing does not end the other's sessions.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <p11-kit/pkcs11.h>

#include "nx/token/standin.h"

namespace {

struct User {
    explicit User(const char* path) : library(::dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (library == nullptr) {
            ADD_FAILURE() << ::dlerror();
            return;
        }
        open = reinterpret_cast<long (*)(const char*)>(::dlsym(library, "user_open"));
        module = reinterpret_cast<const void* (*)()>(::dlsym(library, "user_module"));
        search = reinterpret_cast<long (*)()>(::dlsym(library, "user_search"));
        close = reinterpret_cast<void (*)()>(::dlsym(library, "user_close"));
    }
    void* library;
    long (*open)(const char*) = nullptr;
    const void* (*module)() = nullptr;
    long (*search)() = nullptr;
    void (*close)() = nullptr;
};

TEST(Pkcs11_private_users, share_one_module_and_one_finishing_leaves_the_others_session_working)
{
    nx::token::Standin token;
    User first(NX_PKCS11_USER_A);
    User second(NX_PKCS11_USER_B);
    ASSERT_NE(first.open, nullptr);
    ASSERT_NE(second.open, nullptr);
    ASSERT_EQ(first.open(nx::token::Standin::module_path().c_str()), 0);
    ASSERT_EQ(second.open(nx::token::Standin::module_path().c_str()), 0);
    EXPECT_EQ(first.module(), second.module());

    first.close();
    EXPECT_EQ(second.search(), static_cast<long>(CKR_OK));
    second.close();
}

} // namespace
