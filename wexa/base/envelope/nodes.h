#pragma once

// Small builders of graph nodes on the process default allocator, fetched
// anew for each node (an application may install another one at any time).

#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"

namespace wexa::impl {

inline ara::rest::Pointer<ara::rest::ogm::Field> MakeStringField(const std::string& name, const std::string& text)
{
    auto value = ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), text);
    return ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name,
                                                         ara::rest::Pointer<ara::rest::ogm::Value>(std::move(value)));
}

inline ara::rest::Pointer<ara::rest::ogm::Field> MakeIntField(const std::string& name, long number)
{
    auto value = ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), number);
    return ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name,
                                                         ara::rest::Pointer<ara::rest::ogm::Value>(std::move(value)));
}

template <typename V>
ara::rest::Pointer<ara::rest::ogm::Field> MakeValueField(const std::string& name, ara::rest::Pointer<V> value)
{
    return ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name,
                                                         ara::rest::Pointer<ara::rest::ogm::Value>(std::move(value)));
}

inline ara::rest::Pointer<ara::rest::ogm::Object> MakeObject()
{
    return ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
}

// Removes the first member of that name, if there is one.
inline void RemoveMember(ara::rest::ogm::Object& object, const std::string& name)
{
    const auto it = object.Find(name);
    if (it != object.end()) {
        object.Remove(it);
    }
}

} // namespace wexa::impl
