#pragma once

// Visitors over the graph. A visitor is a callable taking a reference to one
// node class (or an overload set of such callables): Visit calls it with
// the node when the node's kind is one it takes, VisitAll does so for the
// root and every node below it in depth-first pre-order (a field's value, an
// object's fields, an array's elements; empty slots and fields without a
// value are passed over).
//
// Neither lets an exception out: one derived from std::exception is logged
// at error level on the REST context "RS" ("Failed to call Visit. Visitor
// throws, details: ..." or "Failed to call VisitAll. ...") and the call
// returns; VisitAll's walk ends there. A visitor must throw nothing else.
// Neither takes a container lock.

#include <exception>
#include <type_traits>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"

namespace ara::rest::ogm {
namespace impl {

void LogVisitorFailure(const char* operation, const std::exception& failure) noexcept;

template <typename Like, typename T>
using Same_constness = std::conditional_t<std::is_const_v<Like>, const T, T>;

template <typename K, typename N, typename V>
void OfferAs(N& node, V& visitor)
{
    using Target = Same_constness<N, K>;
    if constexpr (std::is_invocable_v<V&, Target&>) {
        visitor(static_cast<Target&>(node));
    }
}

// N is Node or const Node.
template <typename N, typename V>
void Offer(N& node, V& visitor)
{
    switch (node.GetType()) {
    case kField: OfferAs<Field>(node, visitor); break;
    case kObject: OfferAs<Object>(node, visitor); break;
    case kArray: OfferAs<Array>(node, visitor); break;
    case kInt: OfferAs<Int>(node, visitor); break;
    case kReal: OfferAs<Real>(node, visitor); break;
    case kString: OfferAs<String>(node, visitor); break;
    case kBool: OfferAs<Bool>(node, visitor); break;
    default: break;
    }
}

template <typename N, typename V>
void Walk(N& node, V& visitor)
{
    Offer(node, visitor);
    switch (node.GetType()) {
    case kField:
        if (auto* value = static_cast<Same_constness<N, Field>&>(node).GetValue()) {
            Walk(static_cast<N&>(*value), visitor);
        }
        break;
    case kObject:
        for (auto& field : static_cast<Same_constness<N, Object>&>(node)) {
            if (field) {
                Walk(static_cast<N&>(*field), visitor);
            }
        }
        break;
    case kArray:
        for (auto& value : static_cast<Same_constness<N, Array>&>(node)) {
            if (value) {
                Walk(static_cast<N&>(*value), visitor);
            }
        }
        break;
    default:
        break;
    }
}

} // namespace impl

template <typename N, typename V>
void Visit(N& node, V&& visitor)
{
    try {
        impl::Offer(static_cast<impl::Same_constness<N, Node>&>(node), visitor);
    } catch (const std::exception& failure) {
        impl::LogVisitorFailure("Visit", failure);
    }
}

template <typename N, typename V>
void VisitAll(N& root, V&& visitor)
{
    try {
        impl::Walk(static_cast<impl::Same_constness<N, Node>&>(root), visitor);
    } catch (const std::exception& failure) {
        impl::LogVisitorFailure("VisitAll", failure);
    }
}

} // namespace ara::rest::ogm
