#pragma once

// Property fields of web-service objects, server and client side: typed
// fields of the object's graph (String, Int, Array) created and changed so
// that every change goes into the open transaction when there is one and
// runs the object's property-change callbacks.
//
// - A change is first offered to the pre-property-change callback (with a
//   copy of the field carrying the new value) when the committed graph
//   has the field; a refusal leaves everything as it was, runs no post
//   callback and answers false.
// - Without a transaction an equal value changes nothing; with one the
//   value goes into the transaction's changes only (a transaction without
//   changes drops it), the graph keeps its value until the commit.
// - The post-property-change callback runs after a change, or always with
//   `notify_always`; callbacks run with no lock held and what they throw
//   passes to the caller (an exception of the post callback leaves the
//   change in place).
// - Reads see the open transaction chain first, then the graph; a missing
//   field (or one of another kind) is ara::rest::DataModelException
//   "Field '<name>' does not exist".
//
// Callbacks need the object owned by a std::shared_ptr (std::bad_weak_ptr
// otherwise); without callbacks any object will do.

#include <cstdint>
#include <string>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/scalars.h"
#include "wexa/base_xobject.h"

namespace wexa {

// Appends a field of kind K (ogm::String, ogm::Int, ogm::Array) with its
// empty value, through the open transaction when there is one, and tells
// the post-property-change callback.
template <typename K>
void AddProperty(BaseXObject& object, const std::string& name)
{
    object.AddField<K>(name);
}

inline void AddArrayProperty(BaseXObject& object, const std::string& name)
{
    AddProperty<ara::rest::ogm::Array>(object, name);
}

// True when the value changed.
inline bool SetStringProperty(BaseXObject& object, const std::string& name, const std::string& value,
                              bool notify_always)
{
    return object.SetStringValue(name, value, notify_always);
}

inline bool SetNumberProperty(BaseXObject& object, const std::string& name, std::int64_t value, bool notify_always)
{
    return object.SetIntValue(name, static_cast<long>(value), notify_always);
}

inline std::string GetStringProperty(const BaseType& object, const std::string& name)
{
    return object.GetStringValue(name);
}

inline std::int64_t GetIntProperty(const BaseType& object, const std::string& name)
{
    return object.GetIntValue(name);
}

} // namespace wexa
