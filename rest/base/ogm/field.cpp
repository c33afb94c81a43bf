#include "ara/rest/ogm/field.h"

#include <functional>
#include <utility>

#include "hash_mix.h"

namespace ara::rest::ogm {

Field::Field(const std::string& name) : m_name(name) {}

Field::Field(const std::string& name, Pointer<Value>&& value) : m_name(name), m_value(std::move(value))
{
    if (m_value) {
        m_value->SetParent(this);
    }
}

// The node's own block comes from the allocator given to MakePointer; the
// name and the value pointer live inside it.
Field::Field(Allocator* /*allocator*/, const std::string& name, Pointer<Value>&& value)
    : Field(name, std::move(value))
{
}

std::uint64_t Field::GetHash() const
{
    std::lock_guard lock(m_mutex);
    std::uint64_t hash = std::hash<std::string>{}(m_name);
    if (m_value) {
        hash = impl::MixHash(hash, m_value->GetHash());
    }
    return hash;
}

void Field::SetName(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

void Field::SetValue(Pointer<Value>&& value)
{
    Pointer<Value> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_value, std::move(value));
        if (m_value) {
            m_value->SetParent(this);
        }
    }
    // The old value (possibly a large subtree) is destroyed outside the lock.
}

Pointer<Value> Field::ReplaceValue(Pointer<Value>&& value)
{
    std::lock_guard lock(m_mutex);
    Pointer<Value> old = std::exchange(m_value, std::move(value));
    if (m_value) {
        m_value->SetParent(this);
    }
    if (old) {
        old->SetParent(nullptr);
    }
    return old;
}

} // namespace ara::rest::ogm
