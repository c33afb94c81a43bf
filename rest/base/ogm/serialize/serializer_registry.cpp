/*
 * Holds serializers in registration order and finds one by MIME type. Changes run under m_mutex
 * and end in publish(), which stores a fresh View of raw serializer pointers plus the default
 * type; Get, GetDefault and GetAny read the current View without that lock. m_serializers owns
 * what the View points to, and unregistered ones move to m_unregistered, so a pointer handed out
 * earlier stays valid while the registry lives. Costly results are cached with a Stamp and
 * computed again once either counter has moved.
 */
#include "ara/rest/serialize/serializer_registry.h"

#include <algorithm>
#include <unordered_set>

#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/util/string_util.h"
#include "mime_type_changes.h"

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
    : m_allocator(allocator),
      m_serializers(StdAllocator<Pointer<Serializer>>(allocator)),
      m_unregistered(StdAllocator<Pointer<Serializer>>(allocator)),
      m_default_mime_types{"application/json"},
      m_default_mime_type(&m_default_mime_types.front())
{
    m_serializers.push_back(MakePointer<JSONSerializer>(allocator, allocator));
    publish(detail::Slots<Serializer*>().Appended(m_serializers.back().get(), allocator));
}

// Apart from the constructor, callers hold m_mutex. List and default type travel in one View, so a
// reader cannot pair a new list with an old default. m_views goes up after the store: whoever sees
// the new count loads this View or a later one.
void SerializerRegistry::publish(detail::Slots<Serializer*> serializers)
{
    m_view.Store(
        std::allocate_shared<View>(StdAllocator<View>(m_allocator), View{std::move(serializers), m_default_mime_type}));
    m_views.fetch_add(1, std::memory_order_release);
}

// Take the stamp before loading the data it describes. A change in between then leaves an old
// stamp on the result, which costs one more search; the other order could mark old data as
// current.
SerializerRegistry::Stamp SerializerRegistry::stamp() const
{
    Stamp now;
    now.types = impl::mime_type_changes().load(std::memory_order_acquire);
    now.views = m_views.load(std::memory_order_acquire);
    return now;
}

SerializerRegistry::~SerializerRegistry() = default;

// Needs m_mutex held. The set of types in use is rebuilt when a serializer, in this registry or
// not, has gained or lost a type since.
bool SerializerRegistry::taken(const std::string& mime_type)
{
    const std::uint64_t changes = impl::mime_type_changes().load(std::memory_order_acquire);
    if (!m_taken_known || m_taken_at != changes) {
        m_taken.clear();
        for (const Pointer<Serializer>& serializer : m_serializers) {
            for (const std::string& type : serializer->GetMimeTypes()) {
                m_taken.insert(type);
            }
        }
        // Noted last, with the count read before the lists: a type added meanwhile, or a throw
        // half way, leads to a rebuild on the next call.
        m_taken_at = changes;
        m_taken_known = true;
    }
    return m_taken.count(mime_type) != 0;
}

void SerializerRegistry::Register(Pointer<Serializer> serializer)
{
    if (!serializer) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const auto types = serializer->GetMimeTypes();
    for (const std::string& type : types) {
        // One type already in use refuses the whole serializer without an error: if "a" is taken,
        // a serializer for "b" and "a" is destroyed and "b" is not added either.
        if (taken(type)) {
            return;
        }
    }
    m_serializers.push_back(std::move(serializer));
    try {
        publish(view()->serializers.Appended(m_serializers.back().get(), m_allocator));
    } catch (...) {
        // Not seen by look-ups, so not registered.
        m_serializers.pop_back();
        m_taken_known = false;
        throw;
    }
    // Types given to a serializer's constructor do not move the change count, so taken() would
    // miss them unless they are added here. A failure does not undo the registration; it just
    // forces a rebuild of the set.
    try {
        m_taken.insert(types.begin(), types.end());
    } catch (...) {
        m_taken_known = false;
    }
}

SerializerRegistry::iterator SerializerRegistry::FindBy(const std::string& mime_type)
{
    std::lock_guard lock(m_mutex);
    return std::find_if(m_serializers.begin(), m_serializers.end(),
                        [&](const Pointer<Serializer>& s) { return s->Accept(mime_type); });
}

// The first match in registration order wins; null when none accepts the type.
Serializer* SerializerRegistry::find(const View& view, const std::string& mime_type)
{
    for (Serializer* serializer : view.serializers) {
        if (serializer->Accept(mime_type)) {
            return serializer;
        }
    }
    return nullptr;
}

Serializer* SerializerRegistry::Get(const std::string& mime_type) const
{
    return find(*view(), mime_type);
}

// Searched on every call, not kept: a serializer may take a type after the
// default was set.
Serializer* SerializerRegistry::GetDefault() const
{
    const auto now = view();
    return find(*now, *now->default_mime_type);
}

Serializer* SerializerRegistry::GetAny() const
{
    const auto now = view();
    return now->serializers.empty() ? nullptr : *now->serializers.begin();
}

bool SerializerRegistry::Unregister(const std::string& mime_type)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_serializers.begin(), m_serializers.end(),
                           [&](const Pointer<Serializer>& s) { return s->Accept(mime_type); });
    if (it == m_serializers.end()) {
        return false;
    }
    // Room first: once out of the view it must be kept, not destroyed.
    m_unregistered.reserve(m_unregistered.size() + 1);
    // The View lists serializers in the order of m_serializers, so one index serves both.
    // publish() may throw, and nothing has been moved by then.
    const auto at = it - m_serializers.begin();
    const auto now = view();
    publish(now->serializers.Removed(static_cast<std::size_t>(at), m_allocator));
    // A caller of Get may still convert with it.
    m_unregistered.push_back(std::move(*it));
    m_serializers.erase(it);
    // The removed serializer's types are free again, which the count read by taken() does not
    // show.
    m_taken_known = false;
    return true;
}

void SerializerRegistry::SetDefaultMimeType(const std::string& mime_type)
{
    std::lock_guard lock(m_mutex);
    // Views point at strings in this container, so entries stay and a repeated name reuses its
    // own: setting "a", "b" and "a" again adds two entries, not three.
    auto kept = std::find(m_default_mime_types.begin(), m_default_mime_types.end(), mime_type);
    if (kept == m_default_mime_types.end()) {
        kept = m_default_mime_types.insert(m_default_mime_types.end(), mime_type);
    }
    if (m_default_mime_type == &*kept) {
        return;
    }
    const std::string* before = m_default_mime_type;
    // Set before publish(), which copies this member into the View. If that throws, the former
    // pointer comes back, so member and View still agree.
    m_default_mime_type = &*kept;
    try {
        publish(view()->serializers);
    } catch (...) {
        m_default_mime_type = before;
        throw;
    }
}

std::string SerializerRegistry::GetDefaultMimeType() const
{
    return *view()->default_mime_type;
}

SerializerRegistry::DefaultEntry SerializerRegistry::GetDefaultEntry() const
{
    const Stamp at = stamp();
    {
        std::lock_guard lock(m_found_lock);
        if (m_default_found_at == at) {
            return {*m_default_found_type, m_default_found};
        }
    }
    // Searched outside m_found_lock, so two threads may both search; each stores its result
    // together with its own stamp.
    const auto now = view();
    Serializer* const serializer = find(*now, *now->default_mime_type);
    std::lock_guard lock(m_found_lock);
    m_default_found_at = at;
    m_default_found_type = now->default_mime_type;
    m_default_found = serializer;
    return {*now->default_mime_type, serializer};
}

Serializer::MimeTypes SerializerRegistry::GetSupportedMimeTypes() const
{
    return supported(*view());
}

Serializer::MimeTypes SerializerRegistry::supported(const View& now)
{
    Serializer::MimeTypes types{StdAllocator<std::string>(GetDefaultAllocator())};
    std::unordered_set<std::string> listed;
    const auto add = [&](const std::string& type) {
        if (listed.insert(type).second) {
            types.push_back(type);
        }
    };
    // The default comes first even if no serializer accepts it, and repeats are skipped: default
    // "b" with serializers for "a" and for "b", "c" gives b, a, c.
    add(*now.default_mime_type);
    for (const Serializer* serializer : now.serializers) {
        for (const std::string& type : serializer->GetMimeTypes()) {
            add(type);
        }
    }
    return types;
}

std::string SerializerRegistry::GetSupportedMimeTypesText() const
{
    const Stamp at = stamp();
    {
        std::lock_guard lock(m_found_lock);
        if (m_joined_at == at) {
            return m_joined;
        }
    }
    std::string text = util::StringUtil::Implode(supported(*view()), ",");
    std::lock_guard lock(m_found_lock);
    m_joined_at = at;
    m_joined = text;
    return text;
}

} // namespace ara::rest::serialize
