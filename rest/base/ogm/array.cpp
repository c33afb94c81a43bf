/*
 * Keeps an ordered list of owned values in which a slot may also be empty. A value placed here
 * gets the array as its parent; Release and Replace clear that link when they hand a value back,
 * while Remove, Clear and a shrinking Resize destroy what they take out. The mutex guards the
 * list, and push() relies on its caller to hold it. Positions are iterators into the list, so a
 * change that invalidates vector iterators invalidates them too.
 */
#include "ara/rest/ogm/array.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "ara/rest/exception.h"
#include "hash_mix.h"

namespace ara::rest::ogm {

Array::Array() : Array(GetDefaultAllocator()) {}

Array::Array(Allocator* allocator) : m_values(StdAllocator<Element>(allocator)) {}

// First to last, as the values were placed.
Array::~Array()
{
    // std::vector does not promise an order in which its elements are destroyed, so they are reset
    // one by one.
    for (Element& value : m_values) {
        value.reset();
    }
}

std::uint64_t Array::GetHash() const
{
    std::lock_guard lock(m_mutex);
    std::uint64_t hash = impl::kHashStart;
    for (const Element& value : m_values) {
        // Empty slots add nothing, so [empty, x] and [x] have the same hash. The order of the
        // values does count.
        if (value) {
            hash = impl::MixHash(hash, value->GetHash());
        }
    }
    return hash;
}

unsigned long Array::GetSize() const
{
    std::lock_guard lock(m_mutex);
    return m_values.size();
}

bool Array::IsEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_values.empty();
}

Value& Array::GetValue(unsigned long index)
{
    std::lock_guard lock(m_mutex);
    // An index past the end raises std::out_of_range from at(), an empty slot DataModelException.
    Element& value = m_values.at(index);
    if (!value) {
        throw DataModelException("Array slot " + std::to_string(index) + " is empty");
    }
    return *value;
}

const Value& Array::GetValue(unsigned long index) const
{
    // The lock is taken in the other overload.
    return const_cast<Array*>(this)->GetValue(index);
}

void Array::Insert(const_iterator position, Pointer<Value>&& value)
{
    std::lock_guard lock(m_mutex);
    // Taken before the move, which leaves value empty.
    Value* node = value.get();
    m_values.insert(position, std::move(value));
    if (node != nullptr) {
        node->SetParent(this);
    }
}

void Array::Append(Pointer<Value>&& value)
{
    std::lock_guard lock(m_mutex);
    push(std::move(value));
}

// When the vector's growth throws, push_back has changed nothing: the
// element stays with the caller.
void Array::push(Pointer<Value>&& value)
{
    Value* node = value.get();
    m_values.push_back(std::move(value));
    if (node != nullptr) {
        node->SetParent(this);
    }
}

Array::iterator Array::Remove(const_iterator position)
{
    // The end position names no element and must not be passed to erase().
    if (position == m_values.cend()) {
        return m_values.end();
    }
    std::lock_guard lock(m_mutex);
    return m_values.erase(position);
}

Array::iterator Array::Remove(IteratorRange<const_iterator> range)
{
    std::lock_guard lock(m_mutex);
    return m_values.erase(range.begin(), range.end());
}

std::pair<Array::iterator, Pointer<Value>> Array::Release(const_iterator position)
{
    if (position == m_values.cend()) {
        return {m_values.end(), Pointer<Value>()};
    }
    std::lock_guard lock(m_mutex);
    // A const_iterator gives no write access, so the slot is reached through its index.
    auto index = position - m_values.cbegin();
    Pointer<Value> value = std::move(m_values[index]);
    if (value) {
        value->SetParent(nullptr);
    }
    return {m_values.erase(position), std::move(value)};
}

Pointer<Value> Array::Replace(const_iterator position, Pointer<Value>&& replacement)
{
    if (position == m_values.cend()) {
        return Pointer<Value>();
    }
    std::lock_guard lock(m_mutex);
    Element& slot = m_values[position - m_values.cbegin()];
    // The replacement may be empty; the slot then stays in the list without a value, and the size
    // does not change.
    Pointer<Value> old = std::exchange(slot, std::move(replacement));
    if (slot) {
        slot->SetParent(this);
    }
    if (old) {
        old->SetParent(nullptr);
    }
    return old;
}

void Array::Clear()
{
    std::lock_guard lock(m_mutex);
    for (Element& value : m_values) {
        value.reset();
    }
    m_values.clear();
}

void Array::Reverse()
{
    std::lock_guard lock(m_mutex);
    std::reverse(m_values.begin(), m_values.end());
}

void Array::Resize(unsigned long count)
{
    std::lock_guard lock(m_mutex);
    // Shrinking from 5 to 2 destroys elements 2, 3 and 4 in that order. When growing, the loop
    // does not run and resize() adds empty slots.
    for (auto index = count; index < m_values.size(); ++index) {
        m_values[index].reset();
    }
    m_values.resize(count);
}

} // namespace ara::rest::ogm
