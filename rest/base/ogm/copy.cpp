/*
 * Makes deep copies of fields and values, with the new nodes placed on the allocator the caller
 * names. The Copy specialisations lead to a few helpers that call each other: containers copy
 * their children one by one, and copy_value picks the concrete class from the kind code. Order,
 * repeated names and empty slots are kept, and the source is only read.
 */
#include "ara/rest/ogm/copy.h"

#include "ara/rest/ogm/scalars.h"
#include "make_as.h"

namespace ara::rest::ogm {
namespace {

// Declared ahead because fields and arrays need it, and it needs them for nested containers.
Pointer<Value> copy_value(const Value& source, Allocator* allocator);

Pointer<Field> copy_field(const Field& source, Allocator* allocator)
{
    const Value* value = source.GetValue();
    // A field without a value is copied as such, keeping its name.
    Pointer<Value> copied = value != nullptr ? copy_value(*value, allocator) : Pointer<Value>();
    return MakePointer<Field>(allocator, source.GetName(), std::move(copied));
}

Pointer<Object> copy_object(const Object& source, Allocator* allocator)
{
    // The first allocator places the node itself; the second is an argument to its constructor.
    Pointer<Object> copy = MakePointer<Object>(allocator, allocator);
    for (const auto& field : source) {
        copy->Append(field ? copy_field(*field, allocator) : Pointer<Field>());
    }
    return copy;
}

Pointer<Array> copy_array(const Array& source, Allocator* allocator)
{
    Pointer<Array> copy = MakePointer<Array>(allocator, allocator);
    for (const auto& value : source) {
        // Append makes the new array the parent, so no copied child points back into the source
        // tree.
        copy->Append(value ? copy_value(*value, allocator) : Pointer<Value>());
    }
    return copy;
}

Pointer<Value> copy_value(const Value& source, Allocator* allocator)
{
    // The static casts depend on GetType() naming the actual class of the value.
    switch (source.GetType()) {
    case kInt:
        return impl::MakeAs<Int, Value>(allocator, static_cast<const Int&>(source).GetValue());
    case kReal:
        return impl::MakeAs<Real, Value>(allocator, static_cast<const Real&>(source).GetValue());
    case kBool:
        return impl::MakeAs<Bool, Value>(allocator, static_cast<const Bool&>(source).GetValue());
    case kString:
        return impl::MakeAs<String, Value>(allocator, allocator, static_cast<const String&>(source).GetValue());
    case kObject:
        return impl::AsBase<Value>(copy_object(static_cast<const Object&>(source), allocator), allocator);
    case kArray:
        return impl::AsBase<Value>(copy_array(static_cast<const Array&>(source), allocator), allocator);
    default:
        // A value of unknown kind becomes an empty pointer. Inside an array that leaves an empty
        // slot, inside an object a field without a value.
        return Pointer<Value>();
    }
}

} // namespace

template <>
Pointer<Field> Copy<Field>(const Field& source, Allocator* allocator)
{
    return copy_field(source, allocator);
}

// For callers that know only the base class: the kind is found at run time, while the other
// specialisations have it fixed by their type.
template <>
Pointer<Value> Copy<Value>(const Value& source, Allocator* allocator)
{
    return copy_value(source, allocator);
}

template <>
Pointer<Object> Copy<Object>(const Object& source, Allocator* allocator)
{
    return copy_object(source, allocator);
}

template <>
Pointer<Array> Copy<Array>(const Array& source, Allocator* allocator)
{
    return copy_array(source, allocator);
}

template <>
Pointer<Int> Copy<Int>(const Int& source, Allocator* allocator)
{
    return MakePointer<Int>(allocator, source.GetValue());
}

template <>
Pointer<Real> Copy<Real>(const Real& source, Allocator* allocator)
{
    return MakePointer<Real>(allocator, source.GetValue());
}

template <>
Pointer<String> Copy<String>(const String& source, Allocator* allocator)
{
    // Unlike the numbers and Bool, a String also takes an allocator in its constructor, as in
    // copy_value.
    return MakePointer<String>(allocator, allocator, source.GetValue());
}

template <>
Pointer<Bool> Copy<Bool>(const Bool& source, Allocator* allocator)
{
    return MakePointer<Bool>(allocator, source.GetValue());
}

} // namespace ara::rest::ogm
