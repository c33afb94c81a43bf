#include "ara/rest/serialize/serializer.h"

#include <algorithm>

#include "ara/rest/exception.h"
#include "json_writer.h"

namespace ara::rest::serialize {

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
}

void Serializer::RemoveMimeType(const std::string& mime_type)
{
    auto it = std::find(m_mime_types.begin(), m_mime_types.end(), mime_type);
    if (it != m_mime_types.end()) {
        m_mime_types.erase(it);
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
