#include "ara/rest/serialize/serializer_registry.h"

#include <algorithm>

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
      m_default_mime_type(&m_default_mime_types.front()),
      m_views(StdAllocator<Pointer<View>>(allocator)),
      m_joined_kept(StdAllocator<Pointer<Joined>>(allocator))
{
    m_serializers.push_back(MakePointer<JSONSerializer>(allocator, allocator));
    publish();
}

void SerializerRegistry::publish()
{
    // Room first, so that a failure leaves the view before in use.
    m_views.reserve(m_views.size() + 1);
    auto made = MakePointer<View>(m_allocator, m_allocator, m_default_mime_type);
    made->serializers.reserve(m_serializers.size());
    for (const Pointer<Serializer>& serializer : m_serializers) {
        made->serializers.push_back(serializer.get());
    }
    m_views.push_back(std::move(made));
    m_view.store(m_views.back().get(), std::memory_order_release);
}

SerializerRegistry::~SerializerRegistry() = default;

void SerializerRegistry::Register(Pointer<Serializer> serializer)
{
    if (!serializer) {
        return;
    }
    std::lock_guard lock(m_mutex);
    for (const std::string& type : serializer->GetMimeTypes()) {
        if (find(view(), type) != nullptr) {
            return;
        }
    }
    m_serializers.push_back(std::move(serializer));
    try {
        publish();
    } catch (...) {
        // Not seen by look-ups, so not registered.
        m_serializers.pop_back();
        throw;
    }
}

SerializerRegistry::iterator SerializerRegistry::FindBy(const std::string& mime_type)
{
    std::lock_guard lock(m_mutex);
    return std::find_if(m_serializers.begin(), m_serializers.end(),
                        [&](const Pointer<Serializer>& s) { return s->Accept(mime_type); });
}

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
    return find(view(), mime_type);
}

// Searched on every call, not kept: a serializer may take a type after the
// default was set.
Serializer* SerializerRegistry::GetDefault() const
{
    const View& now = view();
    return find(now, *now.default_mime_type);
}

Serializer* SerializerRegistry::GetAny() const
{
    const View& now = view();
    return now.serializers.empty() ? nullptr : now.serializers.front();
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
    const auto at = it - m_serializers.begin();
    Pointer<Serializer> removed = std::move(*it);
    m_serializers.erase(it);
    try {
        publish();
    } catch (...) {
        m_serializers.insert(m_serializers.begin() + at, std::move(removed));
        throw;
    }
    // A caller of Get may still convert with it.
    m_unregistered.push_back(std::move(removed));
    return true;
}

void SerializerRegistry::SetDefaultMimeType(const std::string& mime_type)
{
    std::lock_guard lock(m_mutex);
    auto kept = std::find(m_default_mime_types.begin(), m_default_mime_types.end(), mime_type);
    if (kept == m_default_mime_types.end()) {
        kept = m_default_mime_types.insert(m_default_mime_types.end(), mime_type);
    }
    if (m_default_mime_type == &*kept) {
        return;
    }
    const std::string* before = m_default_mime_type;
    m_default_mime_type = &*kept;
    try {
        publish();
    } catch (...) {
        m_default_mime_type = before;
        throw;
    }
}

std::string SerializerRegistry::GetDefaultMimeType() const
{
    return *view().default_mime_type;
}

SerializerRegistry::DefaultEntry SerializerRegistry::GetDefaultEntry() const
{
    const View& now = view();
    // Counted before the search: a search that sees a newer change is kept
    // under the older count and is searched again at the newer one.
    const std::uint64_t changes = impl::mime_type_changes().load(std::memory_order_acquire);
    {
        std::lock_guard lock(now.default_lock);
        if (now.default_found_at == changes) {
            return {*now.default_mime_type, now.default_serializer};
        }
    }
    Serializer* const serializer = find(now, *now.default_mime_type);
    std::lock_guard lock(now.default_lock);
    now.default_found_at = changes;
    now.default_serializer = serializer;
    return {*now.default_mime_type, serializer};
}

Serializer::MimeTypes SerializerRegistry::GetSupportedMimeTypes() const
{
    return supported(view());
}

Serializer::MimeTypes SerializerRegistry::supported(const View& now)
{
    Serializer::MimeTypes types{StdAllocator<std::string>(GetDefaultAllocator())};
    types.push_back(*now.default_mime_type);
    for (const Serializer* serializer : now.serializers) {
        for (const std::string& type : serializer->GetMimeTypes()) {
            if (std::find(types.begin(), types.end(), type) == types.end()) {
                types.push_back(type);
            }
        }
    }
    return types;
}

const std::string& SerializerRegistry::GetSupportedMimeTypesText() const
{
    // The count first: a change while joining leaves a stale stamp, so the
    // next reader joins again.
    const std::uint64_t changes = impl::mime_type_changes().load(std::memory_order_acquire);
    const View* now = &view();
    const Joined* joined = m_joined.load(std::memory_order_acquire);
    if (joined != nullptr && joined->view == now && joined->changes == changes) {
        return joined->text;
    }
    std::lock_guard lock(m_mutex);
    joined = m_joined.load(std::memory_order_relaxed);
    if (joined != nullptr && joined->view == now && joined->changes == changes) {
        return joined->text;
    }
    m_joined_kept.reserve(m_joined_kept.size() + 1);
    auto made = MakePointer<Joined>(m_allocator, Joined{now, changes, util::StringUtil::Implode(supported(*now), ",")});
    m_joined_kept.push_back(std::move(made));
    m_joined.store(m_joined_kept.back().get(), std::memory_order_release);
    return m_joined_kept.back()->text;
}

} // namespace ara::rest::serialize
