#pragma once

// The value a field gets when it is added without one of its own: none for
// an object-kind field (written as null), an empty text, a zero, an empty
// list.

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"

namespace wexa::detail {

using MakeValue = ara::rest::Pointer<ara::rest::ogm::Value> (*)();

template <typename T>
ara::rest::Pointer<ara::rest::ogm::Value> EmptyValue()
{
    if constexpr (std::is_same_v<T, ara::rest::ogm::Object>) {
        return {};
    } else if constexpr (std::is_same_v<T, ara::rest::ogm::String>) {
        return ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), std::string());
    } else if constexpr (std::is_same_v<T, ara::rest::ogm::Int>) {
        return ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), 0L);
    } else {
        static_assert(std::is_same_v<T, ara::rest::ogm::Array>, "an object, text, integer or list field");
        return ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
    }
}

} // namespace wexa::detail
