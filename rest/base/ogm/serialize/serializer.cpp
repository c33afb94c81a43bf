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
    : m_lists(StdAllocator<MimeTypes>(allocator))
{
    MimeTypes first{StdAllocator<std::string>(allocator)};
    first.push_back(mime_type);
    PublishLocked(std::move(first));
}

Serializer::~Serializer() = default;

void Serializer::PublishLocked(MimeTypes list)
{
    m_lists.push_back(std::move(list));
    m_mime_types.store(&m_lists.back(), std::memory_order_release);
}

bool Serializer::Accept(const std::string& mime_type) const
{
    const MimeTypes& types = GetMimeTypes();
    return std::find(types.begin(), types.end(), mime_type) != types.end();
}

void Serializer::AddMimeType(const std::string& mime_type)
{
    std::lock_guard lock(m_change_lock);
    MimeTypes next = GetMimeTypes();
    next.push_back(mime_type);
    PublishLocked(std::move(next));
    impl::mime_type_changes().fetch_add(1, std::memory_order_release);
}

void Serializer::RemoveMimeType(const std::string& mime_type)
{
    std::lock_guard lock(m_change_lock);
    const MimeTypes& now = GetMimeTypes();
    const auto it = std::find(now.begin(), now.end(), mime_type);
    if (it == now.end()) {
        return;
    }
    MimeTypes next = now;
    next.erase(next.begin() + (it - now.begin()));
    PublishLocked(std::move(next));
    impl::mime_type_changes().fetch_add(1, std::memory_order_release);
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
