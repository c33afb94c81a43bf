// Equality of fields, objects and arrays: names, kinds, values and order.
// Hash equality would say Int 1 equals Bool true and {} equals [], which a
// body that changed from one to the other must not.
//
// Each pair of containers or fields is compared under both their locks,
// taken together (std::scoped_lock), from the roots inwards. A node and one
// of its own descendants are never equal (the tree below one is larger), so
// that case is answered from the parent links without taking both locks of
// one branch.

#include <mutex>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"

namespace ara::rest::ogm {
namespace {

bool is_ancestor(const Node& ancestor, const Node& node)
{
    for (const Node* up = node.GetParent(); up != nullptr; up = up->GetParent()) {
        if (up == &ancestor) {
            return true;
        }
    }
    return false;
}

bool related(const Node& a, const Node& b)
{
    return is_ancestor(a, b) || is_ancestor(b, a);
}

bool equal_values(const Value& a, const Value& b)
{
    if (&a == &b) {
        return true;
    }
    if (a.GetType() != b.GetType()) {
        return false;
    }
    switch (a.GetType()) {
    case kInt:
        return static_cast<const Int&>(a) == static_cast<const Int&>(b);
    case kReal:
        return static_cast<const Real&>(a) == static_cast<const Real&>(b);
    case kString:
        return static_cast<const String&>(a) == static_cast<const String&>(b);
    case kBool:
        return static_cast<const Bool&>(a) == static_cast<const Bool&>(b);
    case kObject:
        return static_cast<const Object&>(a) == static_cast<const Object&>(b);
    case kArray:
        return static_cast<const Array&>(a) == static_cast<const Array&>(b);
    default:
        return false;
    }
}

// Pairs the occupied slots of two element lists in order.
template <typename Elements, typename Equal>
bool equal_lists(const Elements& a, const Elements& b, Equal equal)
{
    auto x = a.begin();
    auto y = b.begin();
    for (;;) {
        while (x != a.end() && !*x) {
            ++x;
        }
        while (y != b.end() && !*y) {
            ++y;
        }
        if (x == a.end() || y == b.end()) {
            return x == a.end() && y == b.end();
        }
        if (!equal(**x, **y)) {
            return false;
        }
        ++x;
        ++y;
    }
}

} // namespace

bool operator==(const Field& a, const Field& b)
{
    if (&a == &b) {
        return true;
    }
    if (related(a, b)) {
        return false;
    }
    std::scoped_lock lock(a.m_mutex, b.m_mutex);
    if (a.m_name != b.m_name) {
        return false;
    }
    if (!a.m_value || !b.m_value) {
        return !a.m_value && !b.m_value;
    }
    return equal_values(*a.m_value, *b.m_value);
}

bool operator!=(const Field& a, const Field& b)
{
    return !(a == b);
}

bool operator==(const Object& a, const Object& b)
{
    if (&a == &b) {
        return true;
    }
    if (related(a, b)) {
        return false;
    }
    std::scoped_lock lock(a.m_mutex, b.m_mutex);
    return equal_lists(a.m_fields, b.m_fields, [](const Field& x, const Field& y) { return x == y; });
}

bool operator!=(const Object& a, const Object& b)
{
    return !(a == b);
}

bool operator==(const Array& a, const Array& b)
{
    if (&a == &b) {
        return true;
    }
    if (related(a, b)) {
        return false;
    }
    std::scoped_lock lock(a.m_mutex, b.m_mutex);
    return equal_lists(a.m_values, b.m_values, equal_values);
}

bool operator!=(const Array& a, const Array& b)
{
    return !(a == b);
}

} // namespace ara::rest::ogm
