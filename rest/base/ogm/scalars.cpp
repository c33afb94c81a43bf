/*
 * Implements the hashes, accessors and comparisons of the scalar nodes. Real and String lock their
 * mutex for a read or a write and hand out copies, so a reader gets a whole value while another
 * thread writes. Hashes and operators go through GetValue and take no lock themselves; a
 * comparison reads its operands one after the other.
 */
#include "ara/rest/ogm/scalars.h"

#include <functional>
#include <utility>

namespace ara::rest::ogm {

std::uint64_t Int::GetHash() const
{
    // The conversion works modulo 2^64, so negative values are well defined.
    return static_cast<std::uint64_t>(GetValue());
}

Real::Real(const long double& value) : m_value(value) {}

std::uint64_t Real::GetHash() const
{
    // Values that compare equal hash alike, so 0.0 and -0.0 give the same result.
    return std::hash<long double>{}(GetValue());
}

long double Real::GetValue() const
{
    std::lock_guard lock(m_mutex);
    return m_value;
}

void Real::SetValue(long double value)
{
    std::lock_guard lock(m_mutex);
    m_value = value;
}

// The characters live in the std::string on the standard heap either way;
// the allocator form exists so that a copy onto an allocator reads alike.
String::String(const std::string& value) : m_value(value) {}

String::String(Allocator* /*allocator*/, const std::string& value) : m_value(value) {}

std::uint64_t String::GetHash() const
{
    // The standard promises equal results for equal strings only within one run of the program.
    return std::hash<std::string>{}(GetValue());
}

std::string String::GetValue() const
{
    // Held until the returned copy has been made.
    std::lock_guard lock(m_mutex);
    return m_value;
}

void String::SetValue(const std::string& value)
{
    std::lock_guard lock(m_mutex);
    m_value = value;
}

Bool::Bool(const bool& value) : m_value(value) {}

bool operator==(const Int& a, const Int& b) { return a.GetValue() == b.GetValue(); }
bool operator!=(const Int& a, const Int& b) { return a.GetValue() != b.GetValue(); }
bool operator<(const Int& a, const Int& b) { return a.GetValue() < b.GetValue(); }
bool operator>(const Int& a, const Int& b) { return a.GetValue() > b.GetValue(); }
bool operator<=(const Int& a, const Int& b) { return a.GetValue() <= b.GetValue(); }
bool operator>=(const Int& a, const Int& b) { return a.GetValue() >= b.GetValue(); }

// With a NaN on either side != is true and the other five are false, so none of the order
// operators may be written as the negation of another.
bool operator==(const Real& a, const Real& b) { return a.GetValue() == b.GetValue(); }
bool operator!=(const Real& a, const Real& b) { return a.GetValue() != b.GetValue(); }
bool operator<(const Real& a, const Real& b) { return a.GetValue() < b.GetValue(); }
bool operator>(const Real& a, const Real& b) { return a.GetValue() > b.GetValue(); }
bool operator<=(const Real& a, const Real& b) { return a.GetValue() <= b.GetValue(); }
bool operator>=(const Real& a, const Real& b) { return a.GetValue() >= b.GetValue(); }

// Both sides are copies by the time they are compared, so a node can be compared with itself
// without its lock being held twice.
bool operator==(const String& a, const String& b) { return a.GetValue() == b.GetValue(); }
bool operator!=(const String& a, const String& b) { return a.GetValue() != b.GetValue(); }
bool operator<(const String& a, const String& b) { return a.GetValue() < b.GetValue(); }
bool operator>(const String& a, const String& b) { return a.GetValue() > b.GetValue(); }
bool operator<=(const String& a, const String& b) { return a.GetValue() <= b.GetValue(); }
bool operator>=(const String& a, const String& b) { return a.GetValue() >= b.GetValue(); }

// Bool has equality but no order.
bool operator==(const Bool& a, const Bool& b) { return a.GetValue() == b.GetValue(); }
bool operator!=(const Bool& a, const Bool& b) { return a.GetValue() != b.GetValue(); }

} // namespace ara::rest::ogm
