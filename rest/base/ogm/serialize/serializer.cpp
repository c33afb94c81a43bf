#include "ara/rest/serialize/serializer.h"

#include <algorithm>

#include "ara/rest/exception.h"
#include "json_writer.h"
#include "mime_type_changes.h"

namespace ara::rest::serialize {

std::atomic<std::uint64_t>& impl::mime_type_changes()
{
    static std::atomic<std::uint64_t> changes{0};
    return changes;
}

Serializer::Serializer(const std::string& mime_type) : Serializer(mime_type, GetDefaultAllocator()) {}

Serializer::Serializer(const std::string& mime_type, Allocator* allocator)
    : m_mime_types(StdAllocator<std::string>(allocator))
{
    m_mime_types.push_back(mime_type);
}

Serializer::~Serializer() = default;

bool Serializer::Accept(const std::string& mime_type) const
{
    return std::find(m_mime_types.begin(), m_mime_types.end(), mime_type) != m_mime_types.end();
}

void Serializer::AddMimeType(const std::string& mime_type)
{
    m_mime_types.push_back(mime_type);
    impl::mime_type_changes().fetch_add(1, std::memory_order_release);
}

void Serializer::RemoveMimeType(const std::string& mime_type)
{
    auto it = std::find(m_mime_types.begin(), m_mime_types.end(), mime_type);
    if (it != m_mime_types.end()) {
        m_mime_types.erase(it);
        impl::mime_type_changes().fetch_add(1, std::memory_order_release);
    }
}

std::string Serializer::SerializeJsonFields(const ogm::Object& object, const std::vector<std::string>& names) const
{
    std::string text;
    try {
        impl::write_json(text, &object, &names);
    } catch (const SerializationException&) {
        throw;
    } catch (const std::exception& failure) {
        throw SerializationException(failure.what());
    }
    return text;
}

} // namespace ara::rest::serialize
