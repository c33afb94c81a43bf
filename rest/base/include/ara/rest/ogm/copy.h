#pragma once

// Deep copy of a graph onto a chosen allocator: every node of the copy
// (strings' records too) comes from `allocator`; names, values, duplicate
// names, empty slots and order are kept; the copy's root has no parent. The
// source is read without its containers' locks, so the caller keeps writers
// away while it runs. If an allocation throws, what was copied so far is
// freed and the exception goes on.

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"

namespace ara::rest::ogm {

template <typename T>
Pointer<T> Copy(const T& source, Allocator* allocator);

template <>
Pointer<Field> Copy<Field>(const Field& source, Allocator* allocator);
template <>
Pointer<Value> Copy<Value>(const Value& source, Allocator* allocator);
template <>
Pointer<Object> Copy<Object>(const Object& source, Allocator* allocator);
template <>
Pointer<Array> Copy<Array>(const Array& source, Allocator* allocator);
template <>
Pointer<Int> Copy<Int>(const Int& source, Allocator* allocator);
template <>
Pointer<Real> Copy<Real>(const Real& source, Allocator* allocator);
template <>
Pointer<String> Copy<String>(const String& source, Allocator* allocator);
template <>
Pointer<Bool> Copy<Bool>(const Bool& source, Allocator* allocator);

} // namespace ara::rest::ogm
