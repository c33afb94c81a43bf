#pragma once

// Visitors over the graph. A visitor is a callable taking a reference to one
// node class, or several such callables given together (the one that fits
// a node's kind is called; a better fit wins, as in overload resolution).
//
// Visit calls the visitor with the node when it takes the node's kind.
// When it takes none of that, a visitor of fields is called for each field
// of an object, and one of some value class for each element of an array of
// that class, in order; a visitor that answers true ends that walk over the
// children. VisitAll calls the visitor for the root and every node below it
// that it takes, in depth-first pre-order (a field's value, an object's
// fields, an array's elements; empty slots and fields without a value are
// passed over).
//
// Neither lets an exception out: one derived from std::exception is logged
// at error level on the REST context "RS" ("Failed to call Visit. Visitor
// throws, details: ..." or "Failed to call VisitAll. ..."). Visit then goes
// on with the next child (there is none when the node itself was visited),
// VisitAll's walk ends. A visitor must throw nothing else. Neither takes a
// container lock.

#include <exception>
#include <type_traits>
#include <utility>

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

template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Whether the visitor was called, and whether it answered true.
struct Offered {
    bool called = false;
    bool stop = false;
};

template <typename K, typename N, typename V>
Offered OfferAs(N& node, V& visitor)
{
    using Target = Same_constness<N, K>;
    if constexpr (std::is_invocable_v<V&, Target&>) {
        if constexpr (std::is_same_v<std::invoke_result_t<V&, Target&>, bool>) {
            return {true, visitor(static_cast<Target&>(node))};
        } else {
            visitor(static_cast<Target&>(node));
            return {true, false};
        }
    } else {
        return {};
    }
}

// N is Node or const Node.
template <typename N, typename V>
Offered Offer(N& node, V& visitor)
{
    switch (node.GetType()) {
    case kField: return OfferAs<Field>(node, visitor);
    case kObject: return OfferAs<Object>(node, visitor);
    case kArray: return OfferAs<Array>(node, visitor);
    case kInt: return OfferAs<Int>(node, visitor);
    case kReal: return OfferAs<Real>(node, visitor);
    case kString: return OfferAs<String>(node, visitor);
    case kBool: return OfferAs<Bool>(node, visitor);
    default: return {};
    }
}

// The children of a container, each offered on its own.
template <typename N, typename C, typename V>
void OfferChildren(C& container, V& visitor)
{
    for (auto& child : container) {
        if (!child) {
            continue;
        }
        try {
            if (Offer(static_cast<N&>(*child), visitor).stop) {
                return;
            }
        } catch (const std::exception& failure) {
            LogVisitorFailure("Visit", failure);
        }
    }
}

template <typename N, typename V>
void VisitNode(N& node, V& visitor)
{
    try {
        if (Offer(node, visitor).called) {
            return;
        }
    } catch (const std::exception& failure) {
        LogVisitorFailure("Visit", failure);
        return;
    }
    if (node.GetType() == kObject) {
        OfferChildren<N>(static_cast<Same_constness<N, Object>&>(node), visitor);
    } else if (node.GetType() == kArray) {
        OfferChildren<N>(static_cast<Same_constness<N, Array>&>(node), visitor);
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
    impl::VisitNode(static_cast<impl::Same_constness<N, Node>&>(node), visitor);
}

template <typename N, typename V, typename... More>
requires(sizeof...(More) > 0) void Visit(N& node, V&& visitor, More&&... more)
{
    impl::Overloaded all{std::forward<V>(visitor), std::forward<More>(more)...};
    Visit(node, all);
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

template <typename N, typename V, typename... More>
requires(sizeof...(More) > 0) void VisitAll(N& root, V&& visitor, More&&... more)
{
    impl::Overloaded all{std::forward<V>(visitor), std::forward<More>(more)...};
    VisitAll(root, all);
}

} // namespace ara::rest::ogm
