#pragma once

// Typed access to the direct fields of an object by name: the first field
// of that name whose value is of the wanted kind. A field of the name with a
// value of another kind does not end the search; nested objects are not
// searched. Neither takes a container lock.

#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"

namespace ara::rest::ogm {
namespace impl {

// Looks at the direct children of a container only.
struct ShallowTraversal {};

template <typename T>
constexpr NodeType KindOf()
{
    if constexpr (std::is_same_v<T, Object>) {
        return kObject;
    } else if constexpr (std::is_same_v<T, Array>) {
        return kArray;
    } else if constexpr (std::is_same_v<T, Int>) {
        return kInt;
    } else if constexpr (std::is_same_v<T, Real>) {
        return kReal;
    } else if constexpr (std::is_same_v<T, String>) {
        return kString;
    } else {
        static_assert(std::is_same_v<T, Bool>, "a value class of the graph");
        return kBool;
    }
}

template <typename T, typename Container, typename Traversal = ShallowTraversal>
struct Finder;

template <typename T>
struct Finder<T, Object, ShallowTraversal> {
    static T* Find(const Object& object, const std::string& name)
    {
        for (const auto& field : object) {
            if (!field) {
                continue;
            }
            const Value* value = field->GetValue();
            if (value != nullptr && value->GetType() == KindOf<T>() && field->GetName() == name) {
                return const_cast<T*>(static_cast<const T*>(value));
            }
        }
        return nullptr;
    }
};

// A value that is no object has no fields.
template <typename T>
struct Finder<T, Value, ShallowTraversal> {
    static T* Find(const Value& value, const std::string& name)
    {
        if (value.GetType() != kObject) {
            return nullptr;
        }
        return Finder<T, Object, ShallowTraversal>::Find(static_cast<const Object&>(value), name);
    }
};

} // namespace impl

// A reference into the graph; DataModelException "Field '<name>' does not
// exist" when there is no such field.
template <typename T, typename Container>
T& Get(const Container& container, const std::string& name)
{
    T* value = impl::Finder<T, Container, impl::ShallowTraversal>::Find(container, name);
    if (value == nullptr) {
        throw DataModelException("Field '" + name + "' does not exist");
    }
    return *value;
}

// Stores `value` in the field that Get finds, when it differs; true when it
// stored. It never adds a field.
template <typename T, typename V>
bool SetValue(const Pointer<Object>& object, const std::string& name, const V& value)
{
    if (!object) {
        throw DataModelException("Field '" + name + "' does not exist");
    }
    T& node = Get<T>(*object, name);
    if (node.GetValue() == value) {
        return false;
    }
    node.SetValue(value);
    return true;
}

// Stores `value` in a scalar node (String from a text, Int from a number,
// ...) when it differs; true when it stored.
template <typename T, typename V>
requires requires(T& node, const V& value) {
    node.SetValue(value);
    node.GetValue() == value;
}
bool Set(T& node, const V& value)
{
    if (node.GetValue() == value) {
        return false;
    }
    node.SetValue(value);
    return true;
}

} // namespace ara::rest::ogm
