#pragma once

// A converter between object graphs and the text of some media types. Which
// one handles a body is decided by exact comparison of the media type text
// (no case folding, no parameter stripping): the caller passes the text it
// wants matched.

#include <atomic>
#include <iosfwd>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"

namespace ara::rest::serialize {

class Serializer {
public:
    using MimeTypes = std::vector<std::string, StdAllocator<std::string>>;

    // The list of media types allocates from the default allocator, or from
    // `allocator`.
    explicit Serializer(const std::string& mime_type);
    Serializer(const std::string& mime_type, Allocator* allocator);
    virtual ~Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // An empty pointer when the text stands for no object (JSON null).
    // Text that is no object throws SerializationException.
    virtual Pointer<ogm::Object> Deserialize(const std::string& text) const = 0;
    virtual Pointer<ogm::Object> Deserialize(std::istream& in) const = 0;
    virtual std::string Serialize(const Pointer<ogm::Object>& object) const = 0;
    virtual std::string Serialize(const ogm::Object& object) const = 0;
    virtual void Serialize(std::ostream& out, const Pointer<ogm::Object>& object) const = 0;

    // True when `mime_type` equals one of this serializer's types byte for byte.
    bool Accept(const std::string& mime_type) const;
    // The list as it stands; it stays valid, unchanged, as long as the
    // serializer, also when a type is added or removed meanwhile.
    const MimeTypes& GetMimeTypes() const { return *m_mime_types.load(std::memory_order_acquire); }
    // No check for duplicates; RemoveMimeType removes the first equal entry.
    // Each change publishes a new list: look-ups on other threads read the
    // one before or the one after, never one being changed. Every list
    // replaced is kept while the serializer lives (a reader may still walk
    // it), so types are changed at start-up, not per request.
    void AddMimeType(const std::string& mime_type);
    void RemoveMimeType(const std::string& mime_type);

    // Compact JSON of the object restricted to the named top-level fields
    // (all of them when `names` is empty), whatever this serializer's own
    // types are. Failures are SerializationException.
    std::string SerializeJsonFields(const ogm::Object& object, const std::vector<std::string>& names) const;

private:
    // Under m_change_lock: `list` becomes the one look-ups read.
    void PublishLocked(MimeTypes list);

    mutable std::mutex m_change_lock;
    // Every list published, the last one in use; nodes never move.
    std::list<MimeTypes, StdAllocator<MimeTypes>> m_lists;
    std::atomic<const MimeTypes*> m_mime_types{nullptr};
};

} // namespace ara::rest::serialize
