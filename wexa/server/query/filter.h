#pragma once

// The filter stage of the list queries. A query parameter whose key does
// not begin with "$" is a property filter on the field of that name; "$q"
// is the free-text filter over every value of an object, at any depth.
// Every other "$" key is no filter. An object stays in a list only when it
// matches every filter parameter, in their order; the stage never changes
// an object.
//
// Nesting is bounded: a value deeper than kMaxFilterDepth objects and
// arrays below the listed object is not looked at (it never matches), so a
// hostile tree cannot exhaust the request thread's stack.

#include <algorithm>
#include <cstddef>
#include <string>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"
#include "query/value_match.h"

namespace wexa::query {

inline constexpr std::size_t kMaxFilterDepth = 64;

// The warning of the lists that refuse filters (a service's resources, the
// server's services) before they answer with a bad request.
inline constexpr char kFiltersRefusedWarning[] = "Queries with freetext and filtering are not accepted";

// A property filter key (no leading "$") or exactly "$q".
bool IsFilterKey(const std::string& key);

// The object passes the parameter: the free-text test when `free_text` is
// set, else the property test of the field the key names ("servicecategory"
// looks into an array "serviceCategories" when the object has one: a text
// anywhere inside it must equal the whole value). A "serviceCategories"
// field that is not an array throws ara::rest::DataModelException.
bool MatchesFilter(const ara::rest::ogm::Object& object, const Parameter& parameter, bool free_text);
// Some element of the array passes (elements are tested in order).
bool MatchesFilter(const ara::rest::ogm::Array& array, const Parameter& parameter, bool free_text);

// The property test of a field's value (found under the parameter's key):
// scalars match an alternative exactly or the whole value as a pattern; a
// reference matches an alternative by its "id"; a plain object must hold a
// field of the same key that matches; an array of references matches the
// "id" of any element; any other array matches when an element does.
bool HandleTextFilter(const ara::rest::ogm::Value& value, const Parameter& parameter);
// The free-text test: some value of the object, at any depth, matches the
// whole parameter value as a pattern (it is never split at commas).
bool HandleFreeTextFilter(const ara::rest::ogm::Object& object, const Parameter& parameter);

struct FilterOutcome {
    bool filtered = false;           // a filter parameter was met
    bool free_text_filtered = false; // a "$q" parameter was met
};

// Removes from `list` (a sequence of owning pointers to objects; empty
// entries are removed too) every object that fails a filter parameter of
// `query`; the rest keep their order.
template <typename List>
FilterOutcome FilterObjects(List& list, const ara::rest::Uri::Query& query)
{
    FilterOutcome outcome;
    for (const auto& parameter : query.GetParameters()) {
        if (!IsFilterKey(parameter.Key())) {
            continue;
        }
        const bool free_text = parameter.Key() == "$q";
        outcome.filtered = true;
        outcome.free_text_filtered = outcome.free_text_filtered || free_text;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& object) {
                                      return !object || !MatchesFilter(*object, parameter, free_text);
                                  }),
                   list.end());
    }
    return outcome;
}

} // namespace wexa::query
