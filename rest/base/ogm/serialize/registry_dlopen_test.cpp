// Two libraries loaded with dlopen, each linking librestbase, share the one
// serializer registry of the process: what one registers the other finds.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "ara/rest/serialize/serializer_registry.h"

namespace ara::rest::serialize {
namespace {

class Plugin {
public:
    explicit Plugin(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (m_handle == nullptr) {
            ADD_FAILURE() << dlerror();
        }
    }
    ~Plugin()
    {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    template <typename F>
    F* function(const char* name) const
    {
        return reinterpret_cast<F*>(dlsym(m_handle, name));
    }
    bool loaded() const { return m_handle != nullptr; }

private:
    void* m_handle;
};

TEST(SerializerRegistry, SharedByTwoLoadedLibraries)
{
    Plugin a(NX_REGISTRY_PLUGIN_A);
    Plugin b(NX_REGISTRY_PLUGIN_B);
    ASSERT_TRUE(a.loaded() && b.loaded());
    void* here = &SerializerRegistry::Instance();
    EXPECT_EQ(a.function<void*()>("registry_plugin_instance")(), here);
    EXPECT_EQ(b.function<void*()>("registry_plugin_instance")(), here);

    a.function<void(const char*)>("registry_plugin_register")("text/x-from-a");
    EXPECT_STREQ(b.function<const char*(const char*)>("registry_plugin_writer")("text/x-from-a"), "plugin_a");
    // B's serializer for a type A took is refused: the first one stays.
    b.function<void(const char*)>("registry_plugin_register")("text/x-from-a");
    EXPECT_STREQ(a.function<const char*(const char*)>("registry_plugin_writer")("text/x-from-a"), "plugin_a");
    EXPECT_STREQ(a.function<const char*(const char*)>("registry_plugin_writer")("application/json"), "{}");

    b.function<void(const char*)>("registry_plugin_set_default")("text/x-from-a");
    EXPECT_STREQ(a.function<const char*()>("registry_plugin_default")(), "text/x-from-a");
    EXPECT_EQ(SerializerRegistry::Instance().GetDefault(), SerializerRegistry::Instance().Get("text/x-from-a"));

    // The registry outlives the libraries: their serializers leave it before
    // they go (one unregistered is kept, never destroyed, so nothing calls
    // into a library once it is unloaded).
    EXPECT_TRUE(b.function<bool(const char*)>("registry_plugin_unregister")("text/x-from-a"));
    a.function<void(const char*)>("registry_plugin_set_default")("application/json");
    EXPECT_EQ(SerializerRegistry::Instance().Get("text/x-from-a"), nullptr);
}

} // namespace
} // namespace ara::rest::serialize
