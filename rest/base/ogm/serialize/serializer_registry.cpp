#include "ara/rest/serialize/serializer_registry.h"

#include <algorithm>

#include "ara/rest/serialize/json_serializer.h"

namespace ara::rest::serialize {

// Never destroyed: a server or client made by a static of its own may still
// serialize in its destructor at exit, and a serializer registered by a
// library that was unloaded before must not be destroyed then.
SerializerRegistry& SerializerRegistry::Instance()
{
    static SerializerRegistry* registry = new SerializerRegistry(NewDeleteAllocator());
    return *registry;
}

SerializerRegistry::SerializerRegistry() : SerializerRegistry(GetDefaultAllocator()) {}

SerializerRegistry::SerializerRegistry(Allocator* allocator)
    : m_serializers(StdAllocator<Pointer<Serializer>>(allocator)),
      m_default_mime_types{"application/json"},
      m_default_mime_type(&m_default_mime_types.front())
{
    m_serializers.push_back(MakePointer<JSONSerializer>(allocator, allocator));
}

SerializerRegistry::~SerializerRegistry() = default;

void SerializerRegistry::Register(Pointer<Serializer> serializer)
{
    if (!serializer) {
        return;
    }
    std::lock_guard lock(m_mutex);
    for (const std::string& type : serializer->GetMimeTypes()) {
        if (find(type) != nullptr) {
            return;
        }
    }
    m_serializers.push_back(std::move(serializer));
}

SerializerRegistry::iterator SerializerRegistry::FindBy(const std::string& mime_type)
{
    std::lock_guard lock(m_mutex);
    return std::find_if(m_serializers.begin(), m_serializers.end(),
                        [&](const Pointer<Serializer>& s) { return s->Accept(mime_type); });
}

Serializer* SerializerRegistry::find(const std::string& mime_type) const
{
    for (const Pointer<Serializer>& serializer : m_serializers) {
        if (serializer->Accept(mime_type)) {
            return serializer.get();
        }
    }
    return nullptr;
}

Serializer* SerializerRegistry::Get(const std::string& mime_type) const
{
    std::lock_guard lock(m_mutex);
    return find(mime_type);
}

Serializer* SerializerRegistry::GetDefault() const
{
    std::lock_guard lock(m_mutex);
    return find(*m_default_mime_type);
}

Serializer* SerializerRegistry::GetAny() const
{
    std::lock_guard lock(m_mutex);
    return m_serializers.empty() ? nullptr : m_serializers.front().get();
}

bool SerializerRegistry::Unregister(const std::string& mime_type)
{
    Pointer<Serializer> removed;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_serializers.begin(), m_serializers.end(),
                               [&](const Pointer<Serializer>& s) { return s->Accept(mime_type); });
        if (it == m_serializers.end()) {
            return false;
        }
        removed = std::move(*it);
        m_serializers.erase(it);
    }
    return true;
}

void SerializerRegistry::SetDefaultMimeType(const std::string& mime_type)
{
    std::lock_guard lock(m_mutex);
    auto kept = std::find(m_default_mime_types.begin(), m_default_mime_types.end(), mime_type);
    if (kept == m_default_mime_types.end()) {
        kept = m_default_mime_types.insert(m_default_mime_types.end(), mime_type);
    }
    m_default_mime_type = &*kept;
}

std::string SerializerRegistry::GetDefaultMimeType() const
{
    std::lock_guard lock(m_mutex);
    return *m_default_mime_type;
}

SerializerRegistry::DefaultEntry SerializerRegistry::GetDefaultEntry() const
{
    std::lock_guard lock(m_mutex);
    return {*m_default_mime_type, find(*m_default_mime_type)};
}

Serializer::MimeTypes SerializerRegistry::GetSupportedMimeTypes() const
{
    Serializer::MimeTypes types{StdAllocator<std::string>(GetDefaultAllocator())};
    std::lock_guard lock(m_mutex);
    types.push_back(*m_default_mime_type);
    for (const Pointer<Serializer>& serializer : m_serializers) {
        for (const std::string& type : serializer->GetMimeTypes()) {
            if (std::find(types.begin(), types.end(), type) == types.end()) {
                types.push_back(type);
            }
        }
    }
    return types;
}

} // namespace ara::rest::serialize
