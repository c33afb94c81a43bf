#pragma once

// A converter between object graphs and the text of some media types. Which
// one handles a body is decided by exact comparison of the media type text
// (no case folding, no parameter stripping): the caller passes the text it
// wants matched.

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/serialize/detail/published.h"

namespace ara::rest::serialize {

class Serializer {
public:
    using MimeTypes = std::vector<std::string, StdAllocator<std::string>>;

    // The list of media types as it stood when taken: it stays valid and
    // unchanged for as long as this hold of it, also while types are added
    // or removed meanwhile (those make a new list). A list is a sequence of
    // texts: begin, end, size, empty, front, [].
    class MimeTypeList {
    public:
        using value_type = std::string;
        using const_iterator = const std::string*;
        using iterator = const_iterator;

        const std::string* begin() const { return m_list->begin(); }
        const std::string* end() const { return m_list->end(); }
        std::size_t size() const { return m_list->size(); }
        bool empty() const { return m_list->empty(); }
        const std::string& front() const { return *begin(); }
        const std::string& operator[](std::size_t index) const { return begin()[index]; }

    private:
        friend class Serializer;
        explicit MimeTypeList(std::shared_ptr<const detail::Slots<std::string>> list) : m_list(std::move(list)) {}
        std::shared_ptr<const detail::Slots<std::string>> m_list;
    };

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
    // The list as it stands, held (see MimeTypeList).
    MimeTypeList GetMimeTypes() const { return MimeTypeList(m_mime_types.Load()); }
    // No check for duplicates; RemoveMimeType removes the first equal entry.
    // Each change publishes a new list: look-ups on other threads read the
    // one before or the one after, never one being changed. A list replaced
    // is freed once no look-up or MimeTypeList holds it; adding n types one
    // by one costs in proportion to n (an added type takes the next place of
    // the list's store where it has room).
    void AddMimeType(const std::string& mime_type);
    void RemoveMimeType(const std::string& mime_type);

    // Compact JSON of the object restricted to the named top-level fields
    // (all of them when `names` is empty), whatever this serializer's own
    // types are. Failures are SerializationException.
    std::string SerializeJsonFields(const ogm::Object& object, const std::vector<std::string>& names) const;

private:
    // Under m_change_lock: `list` becomes the one look-ups read.
    void PublishLocked(detail::Slots<std::string> list);

    Allocator* m_allocator;
    mutable std::mutex m_change_lock;
    detail::Published<detail::Slots<std::string>> m_mime_types;
};

} // namespace ara::rest::serialize
