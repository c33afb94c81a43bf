/*
 * Puts objects in order by a list of criteria, each a field name and a direction, with the "id" as
 * the last word. CompareObjects looks the fields up at each comparison; ListOrder finds them once
 * per object, in a row of keys, and then compares rows. Both must give the same order, so a change
 * to the rules in CompareOnField belongs in ListOrder::CompareOn too. Values meet in
 * CompareValues, which ranks different kinds and applies the direction. Separately,
 * SortComplexXObject and SortXObjectArray order arrays inside an object by a text field.
 */
#include "query/sorting.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/util/string_util.h"
#include "query/value_match.h"

namespace wexa::query {
namespace {

namespace ogm = ara::rest::ogm;

// Reduces the result of a string compare to -1, 0 or 1, so that it can be negated for a descending
// order without overflow.
int Sign(int value) { return (value > 0) - (value < 0); }

// The first field of the name (with or without a value), else null.
const ogm::Field* FieldNamed(const ogm::Object& object, const std::string& name)
{
    for (const auto& field : object) {
        if (field && field->GetName() == name) {
            return field.get();
        }
    }
    return nullptr;
}

// The order of the kinds when two values of different kinds meet.
int KindRank(const ogm::Value& value)
{
    // Int and real share a rank, so 2 and 2.5 are compared as numbers. Ascending, true comes
    // before 5 and 5 before "a".
    switch (value.GetType()) {
    case ogm::kBool: return 0;
    case ogm::kInt:
    case ogm::kReal: return 1;
    case ogm::kString: return 2;
    case ogm::kArray: return 3;
    default: return 4;
    }
}

// NaN is neither less than, greater than nor equal to a number; left to CompareNumbers it would
// tie with all of them and break the order.
bool IsNaN(const ogm::Value& value)
{
    return value.GetType() == ogm::kReal && std::isnan(static_cast<const ogm::Real&>(value).GetValue());
}

long double NumberOf(const ogm::Value& value)
{
    if (value.GetType() == ogm::kInt) {
        return static_cast<long double>(static_cast<const ogm::Int&>(value).GetValue());
    }
    return static_cast<const ogm::Real&>(value).GetValue();
}

int CompareNumbers(const ogm::Value& a, const ogm::Value& b)
{
    // Two integers are compared as they are, without conversion. The difference of two comparisons
    // replaces x - y, which could overflow.
    if (a.GetType() == ogm::kInt && b.GetType() == ogm::kInt) {
        const long x = static_cast<const ogm::Int&>(a).GetValue();
        const long y = static_cast<const ogm::Int&>(b).GetValue();
        return (x > y) - (x < y);
    }
    // Exact, unlike the filters' match: "within a tolerance" is no
    // equivalence (1, 1+e and 1+2e would be equal in pairs but not all
    // three), and a sort needs one. A long double holds every long and
    // every double exactly.
    const long double x = NumberOf(a);
    const long double y = NumberOf(b);
    return (x > y) - (x < y);
}

// Two values of the field `name`; what always goes last (no value, a NaN)
// does so in either direction.
int CompareValues(const ogm::Value* a, const ogm::Value* b, const std::string& name, bool descending)
{
    // Returned ahead of the negation at the end, which is what keeps a missing value last when
    // descending: a null `a` gives 1 either way.
    if (a == nullptr || b == nullptr) {
        return (a == nullptr) - (b == nullptr);
    }
    if (IsNaN(*a) || IsNaN(*b)) {
        return IsNaN(*a) - IsNaN(*b);
    }
    int result = 0;
    // Must be settled before the casts below, which rely on `b` being of the same kind as `a`, or
    // a number like it.
    if (KindRank(*a) != KindRank(*b)) {
        result = KindRank(*a) < KindRank(*b) ? -1 : 1;
    } else {
        switch (a->GetType()) {
        case ogm::kBool:
            result = static_cast<const ogm::Bool&>(*a).GetValue() - static_cast<const ogm::Bool&>(*b).GetValue();
            break;
        case ogm::kInt:
        case ogm::kReal: result = CompareNumbers(*a, *b); break;
        case ogm::kString:
            result = Sign(static_cast<const ogm::String&>(*a).GetValue().compare(
                static_cast<const ogm::String&>(*b).GetValue()));
            break;
        case ogm::kArray:
            result = GetArrayCompareResult(static_cast<const ogm::Array&>(*a), static_cast<const ogm::Array&>(*b));
            break;
        default:
            // The name is used a second time, now as a text field within the two objects.
            // TextField checks the type itself, so other kinds that share this rank count as
            // having no text.
            result = CompareTextField(name, static_cast<const ogm::Object&>(*a), static_cast<const ogm::Object&>(*b));
            break;
        }
    }
    // Kinds are reversed along with the values: descending, texts come before numbers.
    return descending ? -result : result;
}

// One criterion on a field; `fallback` allows the "id" of two objects that
// both lack the field to decide.
int CompareOnField(const std::string& name, bool descending, const ogm::Object& a, const ogm::Object& b, bool fallback)
{
    const ogm::Field* x = FieldNamed(a, name);
    const ogm::Field* y = FieldNamed(b, name);
    if (x != nullptr && y != nullptr) {
        return CompareValues(x->GetValue(), y->GetValue(), name, descending);
    }
    // An object with the field goes before one without it, in both directions.
    if (x != nullptr || y != nullptr) {
        return x != nullptr ? -1 : 1;
    }
    // The id takes over with the direction of the criterion: under "-size", two objects without
    // "size" are ordered by descending id. Passing false ends the recursion after one step.
    return fallback && name != "id" ? CompareOnField("id", descending, a, b, false) : 0;
}

// Nulls, nested arrays and objects add nothing, so [1, null, 2] and [1, 2] have the same forms and
// compare as equal.
std::vector<std::string> TextForms(const ogm::Array& array)
{
    std::vector<std::string> texts;
    for (const auto& element : array) {
        if (!element) {
            continue;
        }
        switch (element->GetType()) {
        case ogm::kString: texts.push_back(static_cast<const ogm::String&>(*element).GetValue()); break;
        case ogm::kInt: texts.push_back(IntegerText(static_cast<const ogm::Int&>(*element).GetValue())); break;
        // Six decimals, zeros kept: the arrays compare as they are written.
        case ogm::kReal: texts.push_back(std::to_string(static_cast<const ogm::Real&>(*element).GetValue())); break;
        case ogm::kBool: texts.push_back(BoolText(static_cast<const ogm::Bool&>(*element).GetValue())); break;
        default: break;
        }
    }
    return texts;
}

// Unlike FieldNamed, this passes over a field of the right name that holds no text and looks on
// for one that does.
const ogm::String* TextField(const ogm::Value& value, const std::string& name)
{
    if (value.GetType() != ogm::kObject) {
        return nullptr;
    }
    for (const auto& field : static_cast<const ogm::Object&>(value)) {
        if (field && field->GetName() == name && field->GetValue() != nullptr &&
            field->GetValue()->GetType() == ogm::kString) {
            return static_cast<const ogm::String*>(field->GetValue());
        }
    }
    return nullptr;
}

// Walks down through objects and sorts the arrays it meets. The elements of an array are not
// entered, so arrays within them keep their order.
void SortNested(const std::string& key, ogm::Value& value, std::size_t depth)
{
    if (value.GetType() == ogm::kArray) {
        auto& array = static_cast<ogm::Array&>(value);
        if (HoldsReferenceObject(array)) {
            SortXObjectArray(key, array);
        }
        return;
    }
    // The depth limit bounds the recursion; whatever lies deeper stays unsorted.
    if (value.GetType() != ogm::kObject || depth >= kMaxNestedSortDepth) {
        return;
    }
    auto& object = static_cast<ogm::Object&>(value);
    // Checked at each level, so the walk ends at the first object that is no reference object, and
    // its arrays are left alone.
    if (!IsReferenceObject(object)) {
        return;
    }
    for (auto& field : object) {
        if (field && field->GetValue() != nullptr) {
            SortNested(key, *field->GetValue(), depth + 1);
        }
    }
}

} // namespace

// Only the first '-' is the direction: "-name" is "name" descending, and "--name" is the field
// "-name" descending.
Criterion ParseCriterion(const std::string& text)
{
    if (!text.empty() && text.front() == '-') {
        return {text.substr(1), true};
    }
    return {text, false};
}

Criteria SortCriteria(const ara::rest::Uri::Query& query, const std::string& default_criterion, bool& from_query)
{
    Criteria criteria;
    const auto sortby = query.Find("$sortby");
    // Tells the caller whether "$sortby" was given at all, even with an empty value. The default
    // criterion is used only when it was not, and is never added to those of the query.
    from_query = sortby != query.GetParameters().end();
    if (!from_query) {
        criteria.push_back(ParseCriterion(default_criterion));
        return criteria;
    }
    for (const auto& piece : ara::rest::util::StringUtil::Explode(sortby->Value(), ",")) {
        criteria.push_back(ParseCriterion(piece));
    }
    return criteria;
}

int GetCompareResult(const Criterion& criterion, const ogm::Object& a, const ogm::Object& b)
{
    return CompareOnField(criterion.field, criterion.descending, a, b, true);
}

// Elements compare as text, so [10] comes before [9] because "10" is less than "9". If one array
// is the beginning of the other, the shorter comes first.
int GetArrayCompareResult(const ogm::Array& a, const ogm::Array& b)
{
    const auto x = TextForms(a);
    const auto y = TextForms(b);
    // Equality is tested first, since lexicographical_compare only says whether x is less.
    if (x == y) {
        return 0;
    }
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()) ? -1 : 1;
}

// An object without such a text comes after one that has it. When called from CompareValues that
// is reversed for a descending order too.
int CompareTextField(const std::string& name, const ogm::Object& a, const ogm::Object& b)
{
    const ogm::String* x = TextField(a, name);
    const ogm::String* y = TextField(b, name);
    if (x == nullptr || y == nullptr) {
        return (x == nullptr) - (y == nullptr);
    }
    return Sign(x->GetValue().compare(y->GetValue()));
}

// Gives each distinct name one slot, so a field is looked up once per object however often it is
// named: "a,-a,id" needs the names a and id, with the slots 0, 0, 1.
ListOrder::ListOrder(Criteria criteria) : m_criteria(std::move(criteria))
{
    const auto slot_of = [this](const std::string& name) {
        const auto known = std::find(m_names.begin(), m_names.end(), name);
        if (known != m_names.end()) {
            return static_cast<std::size_t>(known - m_names.begin());
        }
        m_names.push_back(name);
        return m_names.size() - 1;
    };
    // Reads the member, as the parameter has already been moved from.
    for (const auto& criterion : m_criteria) {
        m_slots.push_back(slot_of(criterion.field));
    }
    // The id has a slot even when no criterion names it, because ties and missing fields fall back
    // on it.
    m_id_slot = slot_of("id");
}

ListOrder::Keys ListOrder::Read(const ogm::Object& object) const
{
    Keys keys(m_names.size());
    Read(object, keys.data());
    return keys;
}

// The row needs room for one key per name. Keys point at the fields of the object, so it must
// outlive them and not be changed in between.
void ListOrder::Read(const ogm::Object& object, Key* row) const
{
    for (std::size_t slot = 0; slot < m_names.size(); ++slot) {
        Key& key = row[slot];
        key.field = FieldNamed(object, m_names[slot]);
        const ogm::Value* value = key.field != nullptr ? key.field->GetValue() : nullptr;
        // `is_text` is set here but never cleared, so rows have to be handed in fresh.
        if (value != nullptr && value->GetType() == ogm::kString) {
            key.is_text = true;
            key.text = static_cast<const ogm::String&>(*value).GetValue();
        }
    }
}

// CompareOnField on prepared keys: the slot finds the field, and the name is still needed for
// nested objects and the check against "id".
int ListOrder::CompareOn(std::size_t slot, const std::string& name, bool descending, const Key* a, const Key* b,
                         bool fallback) const
{
    const Key& x = a[slot];
    const Key& y = b[slot];
    if (x.field != nullptr && y.field != nullptr) {
        // Two texts are neither null nor NaN and of one kind, so the checks in CompareValues can
        // be left out.
        if (x.is_text && y.is_text) {
            // What CompareValues gives two texts.
            const int result = Sign(x.text.compare(y.text));
            return descending ? -result : result;
        }
        return CompareValues(x.field->GetValue(), y.field->GetValue(), name, descending);
    }
    if (x.field != nullptr || y.field != nullptr) {
        return x.field != nullptr ? -1 : 1;
    }
    return fallback && name != "id" ? CompareOn(m_id_slot, "id", descending, a, b, false) : 0;
}

int ListOrder::Compare(const Keys& a, const Keys& b) const
{
    return Compare(a.data(), b.data());
}

// The first criterion that tells the two apart decides. Both rows must come from this ListOrder,
// or the slots would mean different fields.
int ListOrder::Compare(const Key* a, const Key* b) const
{
    for (std::size_t i = 0; i < m_criteria.size(); ++i) {
        const auto& criterion = m_criteria[i];
        if (const int result = CompareOn(m_slots[i], criterion.field, criterion.descending, a, b, true); result != 0) {
            return result;
        }
    }
    // The final tie-break is by ascending id, whatever the directions of the criteria.
    return CompareOn(m_id_slot, "id", false, a, b, false);
}

int CompareObjects(const Criteria& criteria, const ogm::Object& a, const ogm::Object& b)
{
    for (const auto& criterion : criteria) {
        if (const int result = GetCompareResult(criterion, a, b); result != 0) {
            return result;
        }
    }
    return CompareOnField("id", false, a, b, false);
}

void SortComplexXObject(const std::string& key, ogm::Value& value) { SortNested(key, value, 0); }

// The sort is stable: elements with equal texts keep their order, and so do those without the
// text, which gather at the end. With the key "name", the names b, none, a become a, b, none.
void SortXObjectArray(const std::string& key, ogm::Array& array)
{
    std::stable_sort(array.begin(), array.end(), [&](const auto& x, const auto& y) {
        const ogm::String* a = x ? TextField(*x, key) : nullptr;
        const ogm::String* b = y ? TextField(*y, key) : nullptr;
        if (a == nullptr || b == nullptr) {
            // False when both lack the text, as std::stable_sort needs a strict order in which no
            // element precedes its equal.
            return a != nullptr && b == nullptr;
        }
        return a->GetValue() < b->GetValue();
    });
}

} // namespace wexa::query
