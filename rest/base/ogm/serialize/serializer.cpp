/*
 * Keeps the list of MIME types a serializer answers to and writes chosen fields of an object as
 * JSON. A change builds a new list under m_change_lock and stores it whole, so Accept searches a
 * list that no writer alters. After the store a process-wide counter goes up, which lets caches
 * such as the registry's notice the change.
 */
#include "ara/rest/serialize/serializer.h"

#include <algorithm>

#include "ara/rest/exception.h"
#include "json_writer.h"
#include "mime_type_changes.h"

namespace ara::rest::serialize {

constinit std::atomic<std::uint64_t> impl::g_mime_type_changes{0};

Serializer::Serializer(const std::string& mime_type) : Serializer(mime_type, GetDefaultAllocator()) {}

Serializer::Serializer(const std::string& mime_type, Allocator* allocator) : m_allocator(allocator)
{
    // No lock is needed yet: the object is still being built.
    PublishLocked(detail::Slots<std::string>().Appended(mime_type, allocator));
}

Serializer::~Serializer() = default;

void Serializer::PublishLocked(detail::Slots<std::string> list)
{
    m_mime_types.Store(std::allocate_shared<detail::Slots<std::string>>(
        StdAllocator<detail::Slots<std::string>>(m_allocator), std::move(list)));
}

bool Serializer::Accept(const std::string& mime_type) const
{
    const auto types = m_mime_types.Load();
    return std::find(types->begin(), types->end(), mime_type) != types->end();
}

void Serializer::AddMimeType(const std::string& mime_type)
{
    std::lock_guard lock(m_change_lock);
    PublishLocked(m_mime_types.Load()->Appended(mime_type, m_allocator));
    // Raised after the store, with release: a reader that sees the new count also loads the new
    // list.
    impl::mime_type_changes().fetch_add(1, std::memory_order_release);
}

void Serializer::RemoveMimeType(const std::string& mime_type)
{
    std::lock_guard lock(m_change_lock);
    const auto now = m_mime_types.Load();
    const auto it = std::find(now->begin(), now->end(), mime_type);
    // An unknown type leaves the count alone, so caches built on it stay valid.
    if (it == now->end()) {
        return;
    }
    PublishLocked(now->Removed(static_cast<std::size_t>(it - now->begin()), m_allocator));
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
        // Other standard exceptions are turned into the one type callers have to expect, with
        // their text kept.
        throw SerializationException(failure.what());
    }
    return text;
}

} // namespace ara::rest::serialize
