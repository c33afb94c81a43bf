// Two libraries loaded with dlopen, each with its own local symbols, share
// the one configuration store of librestbase.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Owns the dlopen handle for its lifetime; a failed load leaves it null, which the destructor
// tolerates. RTLD_NOW resolves the symbols at load, so a missing one fails there and not at a
// later call.
struct Plugin {
    explicit Plugin(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin()
    {
        if (handle != nullptr) {
            ::dlclose(handle);
        }
    }
    // dlsym returns a bare address, so F must match the function's real signature; nothing checks
    // it.
    template <typename F>
    F* get(const char* name) const
    {
        return reinterpret_cast<F*>(::dlsym(handle, name));
    }
    void* handle;
};

TEST(Rest_shared_statics, two_loaded_libraries_share_one_configuration_store)
{
    Plugin a(NX_CONFIG_PLUGIN_A);
    Plugin b(NX_CONFIG_PLUGIN_B);
    ASSERT_NE(a.handle, nullptr) << ::dlerror();
    ASSERT_NE(b.handle, nullptr) << ::dlerror();
    using Store_fn = const void*();
    using Add_fn = void(const char*, std::uint16_t);
    using Port_fn = int(const char*);
    ASSERT_NE(a.get<Store_fn>("plugin_configuration_store"), nullptr);
    EXPECT_EQ(a.get<Store_fn>("plugin_configuration_store")(), b.get<Store_fn>("plugin_configuration_store")());
    // Before the first add, b answers -1 for the id. Afterwards each library must see the port the
    // other one stored.
    EXPECT_EQ(b.get<Port_fn>("plugin_configured_port")("shared"), -1);
    a.get<Add_fn>("plugin_add_configuration")("shared", 8081);
    EXPECT_EQ(b.get<Port_fn>("plugin_configured_port")("shared"), 8081);
    b.get<Add_fn>("plugin_add_configuration")("shared", 9091);
    EXPECT_EQ(a.get<Port_fn>("plugin_configured_port")("shared"), 9091);
}

} // namespace
