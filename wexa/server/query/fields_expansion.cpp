// Field selection ("$fields") and the expansion of references ("$expand"):
// an object with "id", "name" and "uri" is a reference to another object of
// the tree and is shown whole only as deep as the query asks.

#include <cctype>
#include <limits>
#include <sstream>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/visit.h"
#include "query/nested_option.h"
#include "wexa/base_query_handler.h"

namespace wexa {

namespace {

using ara::rest::ogm::Array;
using ara::rest::ogm::Field;
using ara::rest::ogm::Object;

bool IsReferenceFieldName(const std::string& name)
{
    return name == "id" || name == "name" || name == "uri";
}

// Checks the type before the downcast and gives null for a null value or another type, so callers
// can test and use the result in one step.
Object* AsObject(ara::rest::ogm::Value* value)
{
    return value != nullptr && value->GetType() == ara::rest::ogm::kObject ? static_cast<Object*>(value) : nullptr;
}

Array* AsArray(ara::rest::ogm::Value* value)
{
    return value != nullptr && value->GetType() == ara::rest::ogm::kArray ? static_cast<Array*>(value) : nullptr;
}

// A numeric "$expand": digits only, read as an unsigned number that must
// also fit a signed 32-bit depth (a larger one would turn negative and
// expand without end).
std::int32_t ReadDepth(const std::string& text)
{
    std::istringstream in(text);
    // Text without digits fails to parse, so an empty "$expand" is refused. 4294967296 overflows
    // the stream read, 2147483648 parses but fails the range check, and 2147483647 passes.
    std::uint32_t value = 0;
    in >> value;
    if (in.fail() || value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ara::rest::InvalidArgumentException("Failed to convert string '" + text + "'");
    }
    return static_cast<std::int32_t>(value);
}

bool HasNonDigit(const std::string& text)
{
    for (const char c : text) {
        // The cast is needed because isdigit is undefined for negative char values, which bytes
        // outside ASCII can have.
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

} // namespace

// Only the presence of the three fields counts, not their types or values.
bool BaseQueryHandler::IsReference(const Object& object)
{
    return object.HasField("id") && object.HasField("name") && object.HasField("uri");
}

void BaseQueryHandler::ReduceToReference(Object& object)
{
    for (auto it = object.begin(); it != object.end();) {
        if (*it && IsReferenceFieldName((*it)->GetName())) {
            ++it;
        } else {
            // Remove hands back the next position, so the iterator must not be advanced as well.
            // Null entries are dropped too.
            it = object.Remove(it);
        }
    }
}

// One reference among the elements is enough, so a mixed array qualifies and an empty one does
// not.
bool BaseQueryHandler::IsXObjectArray(const Array& array)
{
    for (const auto& value : array) {
        if (value && value->GetType() == ara::rest::ogm::kObject && IsReference(static_cast<const Object&>(*value))) {
            return true;
        }
    }
    return false;
}

void BaseQueryHandler::HandleFields(ObjectList& list)
{
    const auto& query = m_uri.GetQuery();
    if (!query.HasKey("$fields")) {
        return;
    }
    m_fields_selected = true;
    // Naming fields overrides the references-only mode, even when the list turns out empty.
    // RunSteps tests this flag after the field step, so the change already affects the same run.
    referencesOnly = false;
    const FieldMap fields = ParseNestedPaging(query.GetValue("$fields"));
    // An empty selection leaves the objects whole instead of stripping every field.
    if (fields.empty()) {
        return;
    }
    ApplyNestedListPaging(list, fields);
    for (auto& object : list) {
        for (auto it = object->begin(); it != object->end();) {
            // With keepReferenceFields set, "$fields=port" keeps "id", "name", "uri" and "port";
            // without it, only "port" stays.
            const bool keep = *it && ((keepReferenceFields && IsReferenceFieldName((*it)->GetName())) ||
                                      fields.count((*it)->GetName()) != 0);
            it = keep ? std::next(it) : object->Remove(it);
        }
    }
}

void BaseQueryHandler::HandleExpansion(ObjectList& list)
{
    m_expanded = true;
    const auto& query = m_uri.GetQuery();
    std::int32_t depth = 0;
    // Flat expansion ignores "$expand" and stays at depth 0, where nested references are reduced
    // to their three fields.
    if (!flatExpansion && query.HasKey("$expand")) {
        const std::string value = query.GetValue("$expand");
        // Any non-digit makes the value a list of field names: "2" is a depth and "doors" a name.
        // "-1" also counts as a name, so no negative depth can come from the query.
        if (!value.empty() && HasNonDigit(value)) {
            for (auto& object : list) {
                HandleFieldExpansion(*object, value);
            }
            return;
        }
        depth = ReadDepth(value);
    }
    for (auto& object : list) {
        HandleNumericExpansion(*object, depth);
    }
}

// At depth 1 a nested reference stays whole and is visited with 0; the references inside it are
// then reduced and visited with -1, which returns at once.
void BaseQueryHandler::HandleNumericExpansion(Object& object, std::int32_t depth) const
{
    // Below a cut level only references are left, so nothing deeper is
    // visited (and no data nests the walk without bound).
    if (depth < 0) {
        return;
    }
    // A depth above kMaxExpansionDepth is not lowered to that maximum but handled as 0. The
    // recursion passes on d - 1, so this can only apply to the outermost call.
    const std::int32_t d = depth > kMaxExpansionDepth ? 0 : depth;
    if (referencesOnly && IsReference(object)) {
        ReduceToReference(object);
    }
    ara::rest::ogm::Visit(object, [&](Field& field) {
        if (Object* nested = AsObject(field.GetValue())) {
            if (IsReference(*nested)) {
                if (d == 0) {
                    ReduceToReference(*nested);
                }
                HandleNumericExpansion(*nested, d - 1);
            }
        } else if (Array* array = AsArray(field.GetValue())) {
            if (IsXObjectArray(*array)) {
                for (auto& value : *array) {
                    if (Object* element = AsObject(value.get())) {
                        if (d == 0) {
                            ReduceToReference(*element);
                        }
                        HandleNumericExpansion(*element, d - 1);
                    }
                }
            }
        }
    });
}

// Expands by name instead of by depth: a listed field keeps its reference whole and an unlisted
// one is reduced. The names apply to this object only and are not handed down to the nested ones.
void BaseQueryHandler::HandleFieldExpansion(Object& object, const std::string& fields) const
{
    if (!IsReference(object)) {
        return;
    }
    if (referencesOnly) {
        ReduceToReference(object);
    }
    const FieldMap map = ParseNestedPaging(fields);
    ara::rest::ogm::Visit(object, [&](Field& field) {
        const auto listed = map.find(field.GetName());
        if (Object* nested = AsObject(field.GetValue())) {
            // A nested object that is no reference stays as it is, whether its field is listed or
            // not.
            if (!IsReference(*nested)) {
                return;
            }
            if (listed != map.end()) {
                HandleFieldExpansion(*nested, "");
            } else {
                ReduceToReference(*nested);
            }
        } else if (Array* array = AsArray(field.GetValue())) {
            for (auto& value : *array) {
                if (Object* element = AsObject(value.get())) {
                    if (listed != map.end()) {
                        HandleFieldExpansion(*element, "");
                    } else {
                        ReduceToReference(*element);
                    }
                }
            }
            // Unlisted arrays can be paged too: a listed field supplies its own entry's text, any
            // other its field name. An empty result leaves the array uncut. Paging comes last,
            // after the elements have been expanded or reduced.
            const std::string spec = query::NestedPagingSpec(listed != map.end() ? listed->second : field.GetName());
            if (!spec.empty()) {
                HandleNestedListPaging(*array, spec);
            }
        }
    });
}

} // namespace wexa
