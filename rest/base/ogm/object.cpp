/*
 * Keeps an object's fields in a vector, in the order they were placed, where a slot owns its field
 * or is empty. A field's parent link follows its ownership: it is set when the field goes in and
 * cleared when Release or Replace hands it out. Iterators obey the vector's rules, so growth or an
 * erase can invalidate them, while a reference to a field lasts as long as the field itself.
 */
#include "ara/rest/ogm/object.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "ara/rest/exception.h"
#include "hash_mix.h"

namespace ara::rest::ogm {
namespace {

// The first field reserves this many slots, so the fifth is the first to make the list grow again.
constexpr std::size_t kFirstSlots = 4;

} // namespace

// First to last, as the fields were placed.
Object::~Object()
{
    // The standard leaves open in which order a vector destroys its elements, so they are reset by
    // hand.
    for (Element& field : m_fields) {
        field.reset();
    }
}

std::uint64_t Object::GetHash() const
{
    std::lock_guard lock(m_mutex);
    std::uint64_t hash = impl::kHashStart;
    // Empty slots are skipped and so leave no trace in the hash.
    for (const Element& field : m_fields) {
        if (field) {
            hash = impl::MixHash(hash, field->GetHash());
        }
    }
    return hash;
}

unsigned long Object::GetSize() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.size();
}

bool Object::IsEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_fields.empty();
}

Field& Object::GetField(unsigned long index)
{
    std::lock_guard lock(m_mutex);
    // An index past the end throws std::out_of_range here; the test below is for a slot that
    // exists but holds no field.
    Element& field = m_fields.at(index);
    if (!field) {
        throw DataModelException("Field slot " + std::to_string(index) + " is empty");
    }
    return *field;
}

const Field& Object::GetField(unsigned long index) const
{
    return const_cast<Object*>(this)->GetField(index);
}

Object::iterator Object::Find(std::string name)
{
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
        if (*it && (*it)->GetName() == name) {
            return it;
        }
    }
    return m_fields.end();
}

Object::const_iterator Object::Find(std::string name) const
{
    return const_cast<Object*>(this)->Find(std::move(name));
}

bool Object::HasField(std::string name) const
{
    return Find(std::move(name)) != end();
}

bool Object::Insert(Pointer<Field>&& field)
{
    // Nothing has been moved yet at this point, so on false the caller still owns the field.
    if (!field || HasField(field->GetName())) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    push(std::move(field));
    return true;
}

// When the vector's growth throws, push_back has changed nothing: the
// element stays with the caller.
void Object::push(Pointer<Field>&& field)
{
    // The pointer is empty once it has been moved into the list, so the address is noted first.
    Field* node = field.get();
    // Objects mostly get a few fields: growing from one slot by doubling
    // would move the first ones two or three times.
    if (m_fields.capacity() == 0) {
        m_fields.reserve(kFirstSlots);
    }
    m_fields.push_back(std::move(field));
    if (node != nullptr) {
        node->SetParent(this);
    }
}

Object::iterator Object::Remove(const_iterator position)
{
    if (position == m_fields.cend()) {
        return m_fields.end();
    }
    std::lock_guard lock(m_mutex);
    return m_fields.erase(position);
}

Object::iterator Object::Remove(IteratorRange<const_iterator> range)
{
    std::lock_guard lock(m_mutex);
    return m_fields.erase(range.begin(), range.end());
}

std::pair<Object::iterator, Pointer<Field>> Object::Release(const_iterator position)
{
    if (position == m_fields.cend()) {
        return {m_fields.end(), Pointer<Field>()};
    }
    std::lock_guard lock(m_mutex);
    auto index = position - m_fields.cbegin();
    // The field is moved out before the erase, which then destroys only an empty slot.
    Pointer<Field> field = std::move(m_fields[index]);
    if (field) {
        field->SetParent(nullptr);
    }
    return {m_fields.erase(position), std::move(field)};
}

Pointer<Field> Object::Replace(const_iterator position, Pointer<Field>&& replacement)
{
    if (position == m_fields.cend()) {
        return Pointer<Field>();
    }
    std::lock_guard lock(m_mutex);
    Element& slot = m_fields[position - m_fields.cbegin()];
    // A null replacement is accepted and leaves an empty slot, so the size stays the same.
    Pointer<Field> old = std::exchange(slot, std::move(replacement));
    if (slot) {
        slot->SetParent(this);
    }
    if (old) {
        old->SetParent(nullptr);
    }
    return old;
}

void Object::Clear()
{
    std::lock_guard lock(m_mutex);
    // The same front-to-back order as in the destructor.
    for (Element& field : m_fields) {
        field.reset();
    }
    m_fields.clear();
}

} // namespace ara::rest::ogm
