/*
 * Decides whether one object, array or value passes one query parameter. The public functions
 * start a set of mutually recursive tests at depth 0, and each step into a nested object or array
 * adds one until kMaxFilterDepth stops the descent. The property test finds the field named by the
 * key and judges its value by type, while the free-text test ignores the key and tries the fields
 * one after another. Both stop at the first match. Nested values are tested through a visit that
 * turns an exception into "no match", and no state is kept between calls.
 */
#include "query/filter.h"

#include <type_traits>

#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/ogm/visit.h"

namespace wexa::query {
namespace {

namespace ogm = ara::rest::ogm;

// Declared ahead because the tests call each other in a circle: an object tests a value, which may
// be an array, whose elements may be objects again.
bool ObjectMatches(const ogm::Object& object, const Parameter& parameter, bool free_text, std::size_t depth);
bool ArrayMatches(const ogm::Array& array, const Parameter& parameter, bool free_text, std::size_t depth);
bool ValueMatches(const ogm::Value& value, const Parameter& parameter, std::size_t depth);
bool FreeTextMatches(const ogm::Object& object, const Parameter& parameter, std::size_t depth);

// Runs one test on one value through the object model's visit, which
// reports a test that throws (a reference whose "id" is no text) and lets
// the value count as not matching.
template <typename Test>
bool Passes(const ogm::Value& value, Test&& test)
{
    // Stays false when the test throws before its result is assigned, which is how a failing test
    // counts as no match.
    bool result = false;
    ogm::Visit(value, [&](const auto& node) {
        // The lambda is compiled for each node type the visit offers. Leaving out Field here means
        // that no test has to accept one.
        if constexpr (!std::is_same_v<std::decay_t<decltype(node)>, ogm::Field>) {
            result = test(node);
        }
    });
    return result;
}

// Any text below `value`, down to the depth bound, equals `text`.
bool HoldsText(const ogm::Value& value, const std::string& text, std::size_t depth)
{
    switch (value.GetType()) {
    // Exact equality, with no splitting at commas and no pattern. Numbers and booleans fall to the
    // default and never match.
    case ogm::kString: return static_cast<const ogm::String&>(value).GetValue() == text;
    case ogm::kArray:
        if (depth < kMaxFilterDepth) {
            for (const auto& element : static_cast<const ogm::Array&>(value)) {
                if (element && HoldsText(*element, text, depth + 1)) {
                    return true;
                }
            }
        }
        return false;
    case ogm::kObject:
        if (depth < kMaxFilterDepth) {
            for (const auto& field : static_cast<const ogm::Object&>(value)) {
                if (field && field->GetValue() != nullptr && HoldsText(*field->GetValue(), text, depth + 1)) {
                    return true;
                }
            }
        }
        return false;
    default: return false;
    }
}

bool ReferenceIdMatches(const ogm::Object& reference, const Parameter& parameter)
{
    // Get throws when the id is no text, so this is called only from inside Passes.
    return MatchesTextList(parameter, ogm::Get<ogm::String>(reference, "id").GetValue());
}

// A scalar's text form against the whole value as a pattern.
bool ScalarMatchesPattern(const ogm::Value& value, const std::string& pattern)
{
    switch (value.GetType()) {
    case ogm::kString: return MatchesPattern(static_cast<const ogm::String&>(value).GetValue(), pattern);
    case ogm::kInt: return MatchesPattern(IntegerText(static_cast<const ogm::Int&>(value).GetValue()), pattern);
    case ogm::kReal: return MatchesRealPattern(static_cast<const ogm::Real&>(value).GetValue(), pattern);
    case ogm::kBool: return MatchesPattern(BoolText(static_cast<const ogm::Bool&>(value).GetValue()), pattern);
    default: return false;
    }
}

bool ValueMatches(const ogm::Value& value, const Parameter& parameter, std::size_t depth)
{
    return Passes(value, [&](const auto& node) -> bool {
        using Kind = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Kind, ogm::String>) {
            // With name=n3,n7,n12 the text "n7" passes as one of the alternatives. The pattern
            // test takes the value as one piece, commas included.
            return MatchesTextList(parameter, node.GetValue()) || MatchesPattern(node.GetValue(), parameter.Value());
        } else if constexpr (std::is_same_v<Kind, ogm::Int>) {
            return MatchesIntegerList(parameter, node.GetValue()) ||
                   MatchesPattern(IntegerText(node.GetValue()), parameter.Value());
        } else if constexpr (std::is_same_v<Kind, ogm::Real>) {
            return MatchesRealList(parameter, node.GetValue()) || MatchesRealPattern(node.GetValue(), parameter.Value());
        } else if constexpr (std::is_same_v<Kind, ogm::Bool>) {
            const std::string text = BoolText(node.GetValue());
            return MatchesTextList(parameter, text) || MatchesPattern(text, parameter.Value());
        } else if constexpr (std::is_same_v<Kind, ogm::Object>) {
            // A reference is judged by its id alone, and its other fields are not searched. This
            // must come before the plain-object case, which would look for the key inside it.
            if (IsReferenceObject(node)) {
                return ReferenceIdMatches(node, parameter);
            }
            // The same key is looked up again one level down: size=3 passes for a field size that
            // holds {"size":3}.
            return depth < kMaxFilterDepth && ObjectMatches(node, parameter, false, depth + 1);
        } else if constexpr (std::is_same_v<Kind, ogm::Array>) {
            if (!HoldsReferenceObject(node)) {
                return depth < kMaxFilterDepth && ArrayMatches(node, parameter, false, depth + 1);
            }
            for (const auto& element : node) {
                // Each element gets its own Passes. Otherwise one id that throws would end the
                // outer test, and a matching reference later in the array would be missed. Texts
                // and numbers among the references are skipped.
                if (element && element->GetType() == ogm::kObject &&
                    Passes(*element, [&](const auto& item) -> bool {
                        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, ogm::Object>) {
                            return ReferenceIdMatches(item, parameter);
                        } else {
                            return false;
                        }
                    })) {
                    return true;
                }
            }
            return false;
        } else {
            return false;
        }
    });
}

bool ElementMatches(const ogm::Value& element, const Parameter& parameter, bool free_text, std::size_t depth)
{
    return Passes(element, [&](const auto& node) -> bool {
        using Kind = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Kind, ogm::Object>) {
            return depth < kMaxFilterDepth && ObjectMatches(node, parameter, free_text, depth + 1);
        } else if constexpr (std::is_same_v<Kind, ogm::Array>) {
            return false;
        } else if (free_text) {
            return ScalarMatchesPattern(node, parameter.Value());
        } else if constexpr (std::is_same_v<Kind, ogm::String>) {
            // Unlike the value of a single field, an element is compared with the alternatives
            // only and not tried as a pattern.
            return MatchesTextList(parameter, node.GetValue());
        } else if constexpr (std::is_same_v<Kind, ogm::Int>) {
            return MatchesIntegerList(parameter, node.GetValue());
        } else if constexpr (std::is_same_v<Kind, ogm::Real>) {
            return MatchesRealList(parameter, node.GetValue());
        } else if constexpr (std::is_same_v<Kind, ogm::Bool>) {
            return node.GetValue() == (parameter.Value() == "true");
        } else {
            return false;
        }
    });
}

bool ArrayMatches(const ogm::Array& array, const Parameter& parameter, bool free_text, std::size_t depth)
{
    for (const auto& element : array) {
        if (element && ElementMatches(*element, parameter, free_text, depth)) {
            return true;
        }
    }
    return false;
}

bool FreeTextMatches(const ogm::Object& object, const Parameter& parameter, std::size_t depth)
{
    for (const auto& field : object) {
        if (!field || field->GetValue() == nullptr) {
            continue;
        }
        // One visit per field, so a field whose test throws does not keep the following fields
        // from being tried.
        const bool match = Passes(*field->GetValue(), [&](const auto& node) -> bool {
            using Kind = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Kind, ogm::Object>) {
                return depth < kMaxFilterDepth && FreeTextMatches(node, parameter, depth + 1);
            } else if constexpr (std::is_same_v<Kind, ogm::Array>) {
                return depth < kMaxFilterDepth && ArrayMatches(node, parameter, true, depth + 1);
            } else {
                return ScalarMatchesPattern(node, parameter.Value());
            }
        });
        if (match) {
            return true;
        }
    }
    return false;
}

bool ObjectMatches(const ogm::Object& object, const Parameter& parameter, bool free_text, std::size_t depth)
{
    if (free_text) {
        return FreeTextMatches(object, parameter, depth);
    }
    const std::string& key = parameter.Key();
    if (key == "servicecategory" && object.HasField("serviceCategories")) {
        // For the listed object itself no Passes surrounds this call, so a field that is not an
        // array throws out to the caller of MatchesFilter. For an object nested below it, the same
        // exception counts as no match.
        return HoldsText(ogm::Get<ogm::Array>(object, "serviceCategories"), parameter.Value(), depth);
    }
    const auto field = object.Find(key);
    // An absent or null field fails the filter, so color=red also drops objects that have no
    // color.
    if (field == object.end() || !*field || (*field)->GetValue() == nullptr) {
        return false;
    }
    // Depth is passed on unchanged, since going from an object to its field is not a level of its
    // own.
    return ValueMatches(*(*field)->GetValue(), parameter, depth);
}

} // namespace

// The test for an empty key comes first because front() on an empty string is undefined. An empty
// key thus counts as a property filter, as does "a$b", while "$limit" does not.
bool IsFilterKey(const std::string& key) { return key.empty() || key.front() != '$' || key == "$q"; }

bool MatchesFilter(const ogm::Object& object, const Parameter& parameter, bool free_text)
{
    return ObjectMatches(object, parameter, free_text, 0);
}

bool MatchesFilter(const ogm::Array& array, const Parameter& parameter, bool free_text)
{
    return ArrayMatches(array, parameter, free_text, 0);
}

bool HandleTextFilter(const ogm::Value& value, const Parameter& parameter) { return ValueMatches(value, parameter, 0); }

bool HandleFreeTextFilter(const ogm::Object& object, const Parameter& parameter)
{
    return FreeTextMatches(object, parameter, 0);
}

} // namespace wexa::query
