#pragma once

// The serializers known to the REST stack, found by exact media type. One
// registry serves the whole process (Instance), shared by every REST and
// web-service library loaded into it; it starts with the JSON serializer for
// "application/json", which is also the default type.
//
// Changes take the registry's mutex and publish a new view of it; look-ups
// (Get, GetDefault, GetAny, the default type, the supported types) read the
// view in place without a lock, as every request and reply makes some, and
// a look-up racing a registration sees the registry before or after it. A
// serializer pointer handed out stays valid as long as the registry: one
// unregistered leaves the look-ups at once but is destroyed only with the
// registry (the process-wide one: never), since a caller may still convert
// with it. Registering and unregistering belong to start-up and shut-down,
// not to a running server.

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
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
    // every request. Joined once per change of the registry or of any
    // serializer's types, and kept as long as the registry, so that the
    // text handed out stays valid while another thread changes the types.
    const std::string& GetSupportedMimeTypesText() const;

private:
    // What look-ups read: never changed once published, and kept until the
    // registry goes, as a reader may still walk one a change replaced.
    struct View {
        View(Allocator* allocator, const std::string* type) : serializers(allocator), default_mime_type(type) {}
        std::vector<Serializer*, StdAllocator<Serializer*>> serializers;
        const std::string* default_mime_type;
        // The default type's serializer as last found in this view, and the
        // count of serializers' type changes it was found at: a server asks
        // for it with every request that names no type.
        mutable util::LightLock default_lock;
        mutable std::uint64_t default_found_at = ~std::uint64_t{0};
        mutable Serializer* default_serializer = nullptr;
    };

    static Serializer* find(const View& view, const std::string& mime_type);
    static Serializer::MimeTypes supported(const View& view);
    const View& view() const { return *m_view.load(std::memory_order_acquire); }
    // Under the mutex, after a change.
    void publish();

    Allocator* m_allocator;
    mutable std::mutex m_mutex;
    Serializers m_serializers;
    // Unregistered, kept for the callers still holding them.
    Serializers m_unregistered;
    // Nodes never move nor go while the registry lives: see GetDefaultEntry.
    std::list<std::string> m_default_mime_types;
    const std::string* m_default_mime_type;
    // Every view published, the last one in use.
    std::vector<Pointer<View>, StdAllocator<Pointer<View>>> m_views;
    std::atomic<const View*> m_view{nullptr};
    // A joined list of the supported types, good while the view it was
    // joined from is in use and no serializer's types changed since.
    struct Joined {
        const View* view;
        std::uint64_t changes;
        std::string text;
    };
    // Every list joined, under the mutex; the last one read without it.
    mutable std::vector<Pointer<Joined>, StdAllocator<Pointer<Joined>>> m_joined_kept;
    mutable std::atomic<const Joined*> m_joined{nullptr};
};

} // namespace ara::rest::serialize
