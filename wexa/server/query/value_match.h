#pragma once

// The value tests of the list filters: the "%" pattern, the comma-separated
// alternatives of a filter value, and the text forms that scalar values are
// matched by. They keep no state and change nothing.

#include <string>

#include "ara/rest/uri.h"

namespace ara::rest::ogm {
class Array;
class Object;
} // namespace ara::rest::ogm

namespace wexa::query {

using Parameter = ara::rest::Uri::Query::Parameter;

// "%" is a wildcard only as the first or the last character of the pattern:
// empty, "%" and "%%" match every text; "%inner%" containment, "%suffix" the
// end, "prefix%" the beginning; anything else the whole text, byte by byte.
bool MatchesPattern(const std::string& text, const std::string& pattern);

// The alternatives are the pieces of the parameter's value between its
// commas (empty pieces included; an empty value has none).

// An alternative equals the text exactly.
bool MatchesTextList(const Parameter& parameter, const std::string& text);
// The alternatives read in order as decimal integers with stream rules
// (blanks skipped, reading stops at the first character that cannot
// continue the number: 12abc reads 12); the first unreadable or out-of-range
// alternative ends the test with no match.
bool MatchesIntegerList(const Parameter& parameter, long value);
// The same with reals; an alternative and the value are equal when, in
// double precision, they differ by at most |smaller| x the double epsilon.
bool MatchesRealList(const Parameter& parameter, long double value);

// Text forms: an integer in decimal, a real in fixed notation without
// superfluous trailing zeros (2.5, 2.0, 0.125), a boolean "true"/"false".
std::string IntegerText(long value);
std::string RealText(long double value);
inline std::string BoolText(bool value) { return value ? "true" : "false"; }

// A real against a pattern: a pattern that begins with a number loses the
// superfluous trailing zeros of its fraction first (2.50 becomes 2.5).
bool MatchesRealPattern(long double value, const std::string& pattern);

// Two reals equal within the double epsilon of the smaller one; an
// infinity equals only itself, a NaN nothing.
bool RealsEqual(long double a, long double b);

// An object that refers to another: it has the fields "id", "name" and
// "uri", whatever their values.
bool IsReferenceObject(const ara::rest::ogm::Object& object);
// Some element of the array is a reference.
bool HoldsReferenceObject(const ara::rest::ogm::Array& array);

} // namespace wexa::query
