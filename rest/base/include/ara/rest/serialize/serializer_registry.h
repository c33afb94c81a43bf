#pragma once

// The serializers known to the REST stack, found by exact media type. One
// registry serves the whole process (Instance), shared by every REST and
// web-service library loaded into it; it starts with the JSON serializer for
// "application/json", which is also the default type.
//
// Changes take the registry's mutex and publish a new view of it; look-ups
// (Get, GetDefault, GetAny, the default type, the supported types) hold the
// view they read without that mutex, as every request and reply makes some,
// and a look-up racing a registration sees the registry before or after it.
// A view replaced is freed once no look-up holds it; registering n
// serializers one by one costs in proportion to n (the view's list grows in
// place where it has room, and the check for taken types reads an index of
// them). A serializer pointer handed out stays valid as long as the
// registry: one unregistered leaves the look-ups at once but is destroyed
// only with the registry (the process-wide one: never), since a caller may
// still convert with it. Registering and unregistering belong to start-up
// and shut-down, not to a running server.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/util/light_lock.h"

namespace ara::rest::serialize {

class SerializerRegistry {
public:
    using Serializers = std::vector<Pointer<Serializer>, StdAllocator<Pointer<Serializer>>>;
    using iterator = Serializers::iterator;

    // Made on first use on the built-in allocator (NewDeleteAllocator), so
    // that an application's default allocator never has to outlive it, and
    // never destroyed, so that it serves static destructors at exit too.
    static SerializerRegistry& Instance();

    SerializerRegistry();
    explicit SerializerRegistry(Allocator* allocator);
    ~SerializerRegistry();
    SerializerRegistry(const SerializerRegistry&) = delete;
    SerializerRegistry& operator=(const SerializerRegistry&) = delete;

    // Appends the serializer unless a registered one already accepts one of
    // its types; then it is destroyed here.
    void Register(Pointer<Serializer> serializer);
    // The first serializer in registration order that accepts the type, or end().
    iterator FindBy(const std::string& mime_type);
    iterator end() { return m_serializers.end(); }
    Serializer* Get(const std::string& mime_type) const;
    Serializer* GetDefault() const;
    Serializer* GetAny() const;
    // Takes the serializer that accepts the type out of the look-ups; it is
    // destroyed with the registry.
    bool Unregister(const std::string& mime_type);

    void SetDefaultMimeType(const std::string& mime_type);
    std::string GetDefaultMimeType() const;
    // The default type and its serializer, read under one lock. The text
    // stays valid as long as the registry: every default type ever set is
    // kept (a process sets few), so a caller may hold it without a copy
    // while another thread sets a new default.
    struct DefaultEntry {
        const std::string& mime_type;
        Serializer* serializer;
    };
    DefaultEntry GetDefaultEntry() const;
    // The default type first, then every registered type, each once.
    Serializer::MimeTypes GetSupportedMimeTypes() const;
    // The same types joined by "," (no blank), as a client offers them on
    // every request: joined once per change of the registry or of any
    // serializer's types, and copied out.
    std::string GetSupportedMimeTypesText() const;

private:
    // What look-ups read: never changed once published.
    struct View {
        detail::Slots<Serializer*> serializers;
        const std::string* default_mime_type;
    };
    // When the registry and the serializers' types last changed: what a
    // result kept for later look-ups was found at.
    struct Stamp {
        std::uint64_t views = ~std::uint64_t{0};
        std::uint64_t types = ~std::uint64_t{0};
        bool operator==(const Stamp&) const = default;
    };

    static Serializer* find(const View& view, const std::string& mime_type);
    static Serializer::MimeTypes supported(const View& view);
    std::shared_ptr<const View> view() const { return m_view.Load(); }
    // Taken before the view a result is found in: a result found in a newer
    // view than its stamp says is searched again by the next look-up.
    Stamp stamp() const;
    // Under the mutex, after a change.
    void publish(detail::Slots<Serializer*> serializers);
    // Under the mutex: whether a registered serializer accepts the type,
    // from the index of the registered types (made again after any type
    // change of any serializer).
    bool taken(const std::string& mime_type);

    Allocator* m_allocator;
    mutable std::mutex m_mutex;
    Serializers m_serializers;
    // Unregistered, kept for the callers still holding them.
    Serializers m_unregistered;
    // Nodes never move nor go while the registry lives: see GetDefaultEntry.
    std::list<std::string> m_default_mime_types;
    const std::string* m_default_mime_type;
    detail::Published<View> m_view;
    // Counts the views published, raised after each.
    std::atomic<std::uint64_t> m_views{0};
    // Under the mutex: every type of the registered serializers, as of
    // the count of type changes it was made at.
    std::unordered_set<std::string> m_taken;
    std::uint64_t m_taken_at = ~std::uint64_t{0};
    bool m_taken_known = false;
    // The default type's serializer as last found, and the joined text of
    // the supported types, each with its stamp: a server asks for the one
    // with every request that names no type, a client for the other with
    // every request.
    mutable util::LightLock m_found_lock;
    mutable Stamp m_default_found_at;
    mutable const std::string* m_default_found_type = nullptr;
    mutable Serializer* m_default_found = nullptr;
    mutable Stamp m_joined_at;
    mutable std::string m_joined;
};

} // namespace ara::rest::serialize
