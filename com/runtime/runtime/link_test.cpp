/*
 * Loads the plug-in from NX_LINK_MODULE_PATH, looks up its three C functions by name and compares
 * what they return with the program's own runtime objects.
 */
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "nx/com/runtime/instance_id.h"
#include "oz/com/runtime/generator_version.h"
#include "oz/com/service/net/endpoint.h"

namespace {

TEST(Comrt_link_test, module_without_comrt_resolves_runtime_symbols_against_the_loader)
{
    // Keep the program's own references so the loader exports what the module needs.
    ASSERT_NE(oz::com::runtime::generator_version, nullptr);
    ASSERT_STREQ(nx::com::runtime::Instance_id::any, "*");

    // RTLD_NOW resolves the module's undefined functions here, so one the program does not export
    // fails the load with a dlerror text instead of surfacing at its first call.
    void* module = dlopen(NX_LINK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();

    using Text_function = const char* (*)();
    using Round_trip_function = bool (*)(const char*, char*, unsigned long);
    auto version = reinterpret_cast<Text_function>(dlsym(module, "link_module_generator_version"));
    auto any = reinterpret_cast<Text_function>(dlsym(module, "link_module_any_instance"));
    auto round_trip = reinterpret_cast<Round_trip_function>(dlsym(module, "link_module_endpoint_round_trip"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(any, nullptr);
    ASSERT_NE(round_trip, nullptr);

    // The same objects, not copies: the module sees the program's runtime.
    EXPECT_EQ(version(), oz::com::runtime::generator_version);
    EXPECT_EQ(any(), nx::com::runtime::Instance_id::any);
    char printed[128];
    ASSERT_TRUE(round_trip("tcp://127.0.0.1#30490", printed, sizeof printed));
    // Compared with the program's own parse and print, so the test does not depend on the exact
    // form to_string chooses.
    EXPECT_EQ(std::string(printed), oz::com::service::net::Endpoint::from_string("tcp://127.0.0.1#30490").to_string());

    dlclose(module);
}

} // namespace
