#pragma once

// An ordered list of values. A slot may be empty (Append of an empty
// pointer, Resize); hash and equality pass over empty slots, GetValue and
// operator[] on one throw DataModelException, the JSON writer leaves them
// out. Locking as for Object: each single operation under the array's own
// mutex, begin, end and GetValues without it.

#include <cstdint>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/iterator_range.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/util/light_lock.h"

namespace ara::rest::ogm {

class Array : public Value {
public:
    using Element = Pointer<Value>;
    using Elements = std::vector<Element, StdAllocator<Element>>;
    using iterator = Elements::iterator;
    using const_iterator = Elements::const_iterator;

    Array();
    explicit Array(Allocator* allocator);
    template <typename... Rest>
    explicit Array(Pointer<Value>&& first, Rest&&... rest) : Array()
    {
        Append(std::move(first));
        (Append(Pointer<Value>(std::forward<Rest>(rest))), ...);
    }
    ~Array() override;

    NodeType GetType() const override { return kArray; }
    std::uint64_t GetHash() const override;

    unsigned long GetSize() const;
    bool IsEmpty() const;
    Value& GetValue(unsigned long index);
    const Value& GetValue(unsigned long index) const;
    Value& operator[](unsigned long index) { return GetValue(index); }
    const Value& operator[](unsigned long index) const { return GetValue(index); }

    IteratorRange<iterator> GetValues() { return {begin(), end()}; }
    IteratorRange<const_iterator> GetValues() const { return {begin(), end()}; }
    iterator begin() { return m_values.begin(); }
    iterator end() { return m_values.end(); }
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }

    // Before `position`; at end() it appends.
    void Insert(const_iterator position, Pointer<Value>&& value);
    void Append(Pointer<Value>&& value);
    template <typename It>
    void Append(IteratorRange<std::move_iterator<It>> range)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = range.begin(); it != range.end(); ++it) {
            push(*it);
        }
    }
    iterator Remove(const_iterator position);
    iterator Remove(IteratorRange<const_iterator> range);
    std::pair<iterator, Pointer<Value>> Release(const_iterator position);
    Pointer<Value> Replace(const_iterator position, Pointer<Value>&& replacement);
    void Clear();
    void Reverse();
    // Empty slots added at the end, or the elements from `count` on destroyed.
    void Resize(unsigned long count);

private:
    friend bool operator==(const Array& a, const Array& b);

    void push(Pointer<Value>&& value);

    mutable util::LightLock m_mutex;
    Elements m_values;
};

// The same values in the same order, compared by kind and value.
bool operator==(const Array& a, const Array& b);
bool operator!=(const Array& a, const Array& b);

template <typename It>
bool Set(Array& target, IteratorRange<std::move_iterator<It>> range)
{
    Pointer<Array> fresh = MakePointer<Array>(GetDefaultAllocator());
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
struct std::hash<ara::rest::ogm::Array> {
    std::size_t operator()(const ara::rest::ogm::Array& value) const { return value.GetHash(); }
};
