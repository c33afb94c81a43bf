// A library loaded with dlopen by registry_dlopen_test.cpp, twice under two
// names: each copy reaches the serializer registry through librestbase.

#include <istream>
#include <ostream>
#include <string>

#include "ara/rest/serialize/serializer_registry.h"

namespace {

using namespace ara::rest;

// Stands in for a real converter: the text it writes is PLUGIN_NAME, so a look-up's output shows
// which library registered the type, and reading gives an empty pointer.
class Plugin_serializer : public serialize::Serializer {
public:
    explicit Plugin_serializer(const std::string& type) : Serializer(type) {}
    Pointer<ogm::Object> Deserialize(const std::string&) const override { return {}; }
    Pointer<ogm::Object> Deserialize(std::istream&) const override { return {}; }
    std::string Serialize(const Pointer<ogm::Object>&) const override { return PLUGIN_NAME; }
    std::string Serialize(const ogm::Object&) const override { return PLUGIN_NAME; }
    void Serialize(std::ostream& out, const Pointer<ogm::Object>&) const override { out << PLUGIN_NAME; }
};

} // namespace

// C linkage keeps the name unmangled, so dlsym finds it by its plain text.
extern "C" void* registry_plugin_instance()
{
    return &serialize::SerializerRegistry::Instance();
}

extern "C" void registry_plugin_register(const char* type)
{
    // For a taken type the registry drops the new serializer and keeps the first; the caller gets
    // no sign of it.
    serialize::SerializerRegistry::Instance().Register(MakePointer<Plugin_serializer>(NewDeleteAllocator(), type));
}

// What the serializer of `type` writes (its plug-in's name), "" when none.
extern "C" const char* registry_plugin_writer(const char* type)
{
    // Static, so the returned pointer outlives the call; the next call overwrites the text.
    static std::string written;
    serialize::Serializer* serializer = serialize::SerializerRegistry::Instance().Get(type);
    // The virtual call may run code of the other library, which must still be loaded. The built-in
    // JSON serializer gives "{}" here.
    written = serializer != nullptr ? serializer->Serialize(ogm::Object()) : "";
    return written.c_str();
}

// A type without a serializer is accepted too; the default look-up then finds null.
extern "C" void registry_plugin_set_default(const char* type)
{
    serialize::SerializerRegistry::Instance().SetDefaultMimeType(type);
}

extern "C" const char* registry_plugin_default()
{
    static std::string type;
    type = serialize::SerializerRegistry::Instance().GetDefaultMimeType();
    return type.c_str();
}

// Works on a type whichever library registered it; false when none has it.
extern "C" bool registry_plugin_unregister(const char* type)
{
    return serialize::SerializerRegistry::Instance().Unregister(type);
}
