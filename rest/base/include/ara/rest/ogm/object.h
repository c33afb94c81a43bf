#pragma once

// An ordered list of fields. Names need not be unique: only Insert refuses a
// name that is there; the lookups see the first field of a name. A slot may
// be empty (an owning pointer without a field): Append stores what it is
// given. Lookups, hash and equality pass over empty slots; GetField and
// operator[] on one throw DataModelException.
//
// Every single operation takes the object's own mutex where it changes the
// list or reads its size; begin, end, GetFields, Find and HasField read
// without it. A sequence of operations (iterate and change, find and
// replace) is serialised by the caller.

#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/iterator_range.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/util/light_lock.h"

namespace ara::rest::ogm {

class Object : public Value {
public:
    using Element = Pointer<Field>;
    using Elements = std::vector<Element, StdAllocator<Element>>;
    using iterator = Elements::iterator;
    using const_iterator = Elements::const_iterator;

    // The list allocates from the default allocator, or from `allocator`.
    // Inline, as a handler makes its reply's objects where it builds them.
    Object() : Object(GetDefaultAllocator()) {}
    explicit Object(Allocator* allocator) : m_fields(StdAllocator<Element>(allocator)) {}
    // The fields in argument order, each with this object as its parent.
    template <typename... Rest>
    explicit Object(Pointer<Field>&& first, Rest&&... rest) : Object()
    {
        Append(std::move(first));
        (Append(Pointer<Field>(std::forward<Rest>(rest))), ...);
    }
    ~Object() override;

    NodeType GetType() const override { return kObject; }
    // Under the lock: 0x100000001b3 with every field's hash mixed in, in order.
    std::uint64_t GetHash() const override;

    unsigned long GetSize() const;
    bool IsEmpty() const;
    // std::out_of_range for an index not below the size.
    Field& GetField(unsigned long index);
    const Field& GetField(unsigned long index) const;
    Field& operator[](unsigned long index) { return GetField(index); }
    const Field& operator[](unsigned long index) const { return GetField(index); }

    IteratorRange<iterator> GetFields() { return {begin(), end()}; }
    IteratorRange<const_iterator> GetFields() const { return {begin(), end()}; }
    iterator begin() { return m_fields.begin(); }
    iterator end() { return m_fields.end(); }
    const_iterator begin() const { return m_fields.begin(); }
    const_iterator end() const { return m_fields.end(); }

    // The first field named exactly `name`, else end().
    iterator Find(std::string name);
    const_iterator Find(std::string name) const;
    bool HasField(std::string name) const;

    // Appends the field unless one of its name is there; then it returns
    // false and the field stays with the caller.
    bool Insert(Pointer<Field>&& field);
    // Inline, as a handler appends each field where it builds its reply.
    void Append(Pointer<Field>&& field)
    {
        std::lock_guard lock(m_mutex);
        push(std::move(field));
    }
    // Moves every element of the range to the end, in order.
    template <typename It>
    void Append(IteratorRange<std::move_iterator<It>> range)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = range.begin(); it != range.end(); ++it) {
            push(*it);
        }
    }
    // Destroy the element(s) and return the position after them.
    iterator Remove(const_iterator position);
    iterator Remove(IteratorRange<const_iterator> range);
    // Take the element out (without parent); end() gives an empty pointer.
    std::pair<iterator, Pointer<Field>> Release(const_iterator position);
    // Puts the replacement in the element's place and returns the old one;
    // at end() nothing changes and the replacement stays with the caller.
    Pointer<Field> Replace(const_iterator position, Pointer<Field>&& replacement);
    void Clear();

private:
    friend bool operator==(const Object& a, const Object& b);

    void push(Pointer<Field>&& field);

    mutable util::LightLock m_mutex;
    Elements m_fields;
};

// The same fields in the same order, compared by name, kind and value.
bool operator==(const Object& a, const Object& b);
bool operator!=(const Object& a, const Object& b);

// Replaces the target's fields with the range's when the two differ; an
// equal target keeps its own field nodes. True when it changed.
template <typename It>
bool Set(Object& target, IteratorRange<std::move_iterator<It>> range)
{
    Pointer<Object> fresh = MakePointer<Object>(GetDefaultAllocator());
    fresh->Append(range);
    if (target == *fresh) {
        return false;
    }
    target.Clear();
    target.Append(IteratorRange(std::make_move_iterator(fresh->begin()), std::make_move_iterator(fresh->end())));
    return true;
}

} // namespace ara::rest::ogm

template <>
struct std::hash<ara::rest::ogm::Object> {
    std::size_t operator()(const ara::rest::ogm::Object& value) const { return value.GetHash(); }
};
