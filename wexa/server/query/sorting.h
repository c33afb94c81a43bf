#pragma once

// The sort stage of the list queries. The criteria come from "$sortby" (its
// value split at commas; "-name" is descending on "name", only the first
// "-" counts) or, without "$sortby", the one default criterion taken whole.
//
// The list is ordered by a stable sort over a total order, so the
// sort stays within the list and ends whatever "$sortby" holds:
// - criteria apply one after the other: a later one only orders objects the
//   earlier ones leave equal, and objects left equal by all of them go by
//   their "id", then keep their list order;
// - for one criterion, objects that have the field come before objects that
//   lack it; objects that both lack it go by their "id" in the criterion's
//   direction;
// - values of one kind compare by value (integers and reals together by
//   exact number: the filters' tolerance for reals would not be an order),
//   values of different kinds by kind: boolean, number, text, array,
//   object; a NaN comes after every number and a field without a value
//   after every value, in either direction;
// - arrays compare by the text forms of their scalar elements, element by
//   element; nested objects by their text field of the criterion's name.
//
// Before that, inside every listed object, the arrays that hold references
// (objects with "id", "name" and "uri") are ordered by the references'
// "name" texts, references without a text "name" last; the walk descends
// into references only, at most kMaxNestedSortDepth levels deep.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"

namespace wexa::query {

inline constexpr std::size_t kMaxNestedSortDepth = 32;
// Lists up to this long are sorted by binary insertion.
inline constexpr std::size_t kInsertionSortSize = 32;

struct Criterion {
    std::string field;
    bool descending = false;
};
using Criteria = std::vector<Criterion>;

// "-x" is descending on "x"; anything else (also "+x") ascending on itself.
Criterion ParseCriterion(const std::string& text);
// The criteria of "$sortby" (an empty value gives none), else the default
// criterion alone; `from_query` tells which.
Criteria SortCriteria(const ara::rest::Uri::Query& query, const std::string& default_criterion, bool& from_query);

// The order of two objects on one criterion: negative, 0 or positive.
int GetCompareResult(const Criterion& criterion, const ara::rest::ogm::Object& a, const ara::rest::ogm::Object& b);
// The order of two arrays by the text forms of their scalar elements (a
// real with six decimals): -1, 0 or 1; a proper prefix is lower.
int GetArrayCompareResult(const ara::rest::ogm::Array& a, const ara::rest::ogm::Array& b);
// The order of two objects by their text fields `name`; an object without
// one comes after one with it, two without are equal.
int CompareTextField(const std::string& name, const ara::rest::ogm::Object& a, const ara::rest::ogm::Object& b);
// The whole order of the list: the criteria in turn, then "id".
int CompareObjects(const Criteria& criteria, const ara::rest::ogm::Object& a, const ara::rest::ogm::Object& b);

// The whole order of the list (CompareObjects) with the values it looks at
// read out of each object once before a sort: for every field name it
// compares on, the object's field and a copy of its text when the value is
// one. A text is otherwise copied out of its node twice per comparison.
class ListOrder {
public:
    struct Key {
        const ara::rest::ogm::Field* field = nullptr;
        bool is_text = false;
        std::string text;
    };
    using Keys = std::vector<Key>;

    explicit ListOrder(Criteria criteria);
    // The values of `object`, which must stay as it is while they are used.
    Keys Read(const ara::rest::ogm::Object& object) const;
    // CompareObjects of the two objects the keys were read from.
    int Compare(const Keys& a, const Keys& b) const;

    // The same for a list: the keys of each object, Slots() of them, in one
    // row of a table instead of a vector each.
    std::size_t Slots() const { return m_names.size(); }
    void Read(const ara::rest::ogm::Object& object, Key* row) const;
    int Compare(const Key* a, const Key* b) const;

private:
    int CompareOn(std::size_t slot, const std::string& name, bool descending, const Key* a, const Key* b,
                  bool fallback) const;

    Criteria m_criteria;
    // The distinct field names, "id" among them, and each criterion's one.
    std::vector<std::string> m_names;
    std::vector<std::size_t> m_slots;
    std::size_t m_id_slot = 0;
};

// Orders the reference arrays inside a value by `key` (see above).
void SortComplexXObject(const std::string& key, ara::rest::ogm::Value& value);
// Orders one array's elements by their text field `key`, elements that are
// no objects or lack it last, in their former order.
void SortXObjectArray(const std::string& key, ara::rest::ogm::Array& array);

// Sorts `list` (a sequence of owning pointers to objects; empty entries go
// last) in place; true when the query has "$sortby".
template <typename List>
bool SortObjects(List& list, const ara::rest::Uri::Query& query, const std::string& default_criterion,
                 const std::string& nested_key = "name")
{
    for (auto& object : list) {
        if (!object) {
            continue;
        }
        for (auto& field : *object) {
            if (field && field->GetValue() != nullptr) {
                SortComplexXObject(nested_key, *field->GetValue());
            }
        }
    }
    bool from_query = false;
    const ListOrder order(SortCriteria(query, default_criterion, from_query));
    const std::size_t slots = order.Slots();
    std::vector<ListOrder::Key> keys(list.size() * slots);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]) {
            order.Read(*list[i], keys.data() + i * slots);
        }
    }
    // The positions are sorted, the same comparisons in the same steps as
    // on the objects themselves, and the list follows them.
    std::vector<std::size_t> positions(list.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = i;
    }
    const auto before = [&](std::size_t x, std::size_t y) {
        const bool a = static_cast<bool>(list[x]);
        const bool b = static_cast<bool>(list[y]);
        if (!a || !b) {
            return a && !b;
        }
        return order.Compare(keys.data() + x * slots, keys.data() + y * slots) < 0;
    };
    if (positions.size() <= kInsertionSortSize) {
        // Stable too, so over a total order the same result as stable_sort,
        // without the buffer it takes: a short list (a page) is the usual.
        for (auto next = positions.begin(); next != positions.end(); ++next) {
            std::rotate(std::upper_bound(positions.begin(), next, *next, before), next, next + 1);
        }
    } else {
        std::stable_sort(positions.begin(), positions.end(), before);
    }
    std::vector<typename List::value_type> sorted;
    sorted.reserve(list.size());
    for (const std::size_t position : positions) {
        sorted.push_back(std::move(list[position]));
    }
    std::move(sorted.begin(), sorted.end(), list.begin());
    return from_query;
}

} // namespace wexa::query
