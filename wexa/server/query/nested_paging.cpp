// Field lists with nested paging options (items($offset:2,$limit:5)) and the
// paging of an array held in a field of a listed object.

#include <algorithm>
#include <cctype>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/util/string_util.h"
#include "query/nested_option.h"
#include "wexa/base_query_handler.h"

namespace wexa {

namespace {

// The offset has to come first in the parentheses; a piece that opens with "($limit:" is not
// recognised as a nested option.
constexpr const char* kNestedOption = "($offset:";

bool HasNestedOption(const std::string& piece)
{
    return piece.find(kNestedOption) != std::string::npos;
}

// True for an empty text as well, which is then left to std::stoi to refuse. The cast matters
// because std::isdigit is undefined for negative char values.
bool AllDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Leaves the text untouched when the prefix does not match; a text shorter than the prefix simply
// compares unequal.
bool StripPrefix(std::string& text, const std::string& prefix)
{
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    text.erase(0, prefix.size());
    return true;
}

// A leading "-" is dropped and reported.
bool StripMinus(std::string& text)
{
    if (!text.empty() && text[0] == '-') {
        text.erase(0, 1);
        return true;
    }
    return false;
}

} // namespace

namespace query {

std::string NestedPagingSpec(const std::string& piece)
{
    const auto open = piece.find(kNestedOption);
    if (open == std::string::npos) {
        return {};
    }
    const auto close = piece.find(')', open);
    if (close == std::string::npos) {
        return {};
    }
    return piece.substr(open + 1, close - open - 1);
}

// Fields of the same name holding another type are passed over. The pointer refers into the
// object, so edits through it change that object.
ara::rest::ogm::Array* FindArrayField(ara::rest::ogm::Object& object, const std::string& name)
{
    for (auto& field : object) {
        if (field && field->GetName() == name && field->GetValue() != nullptr &&
            field->GetValue()->GetType() == ara::rest::ogm::kArray) {
            return static_cast<ara::rest::ogm::Array*>(field->GetValue());
        }
    }
    return nullptr;
}

} // namespace query

// "id,items($offset:2,$limit:5)" splits into three pieces; the last two are joined again, giving
// the keys "id" and "items". A repeated name keeps its last piece.
BaseQueryHandler::FieldMap BaseQueryHandler::ParseNestedPaging(const std::string& fields)
{
    FieldMap map;
    const auto pieces = ara::rest::util::StringUtil::Explode(fields, ",");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        if (HasNestedOption(piece)) {
            // The option's own comma split it in two.
            if (i + 1 == pieces.size()) {
                break;
            }
            // Advancing the index here keeps the limit half from being taken as a field of its
            // own.
            piece += "," + pieces[++i];
            map[piece.substr(0, piece.find('('))] = piece;
        } else {
            map[piece] = piece;
        }
    }
    return map;
}

void BaseQueryHandler::ApplyNestedListPaging(ObjectList& list, const FieldMap& fields)
{
    for (const auto& [key, piece] : fields) {
        const std::string spec = query::NestedPagingSpec(piece);
        if (spec.empty()) {
            continue;
        }
        for (auto& object : list) {
            if (auto* array = query::FindArrayField(*object, key)) {
                HandleNestedListPaging(*array, spec);
            }
        }
    }
}

// On [a,b,c,d,e], "$offset:2,$limit:2" skips two and keeps [c,d]. With "$offset:-2,$limit:2" the
// array is reversed, 2 - 1 = 1 element is skipped, [d,c] is kept and turned back to [c,d]. A
// malformed spec leaves the array unchanged.
void BaseQueryHandler::HandleNestedListPaging(ara::rest::ogm::Array& array, const std::string& spec)
{
    const auto parts = ara::rest::util::StringUtil::Explode(spec, ",");
    if (parts.size() != 2) {
        return;
    }
    std::string offset = parts[0];
    std::string limit = parts[1];
    if (!StripPrefix(offset, "$offset:") || !StripPrefix(limit, "$limit:")) {
        return;
    }
    const bool offset_from_end = StripMinus(offset);
    const bool limit_from_end = StripMinus(limit);
    const bool from_end = offset_from_end || limit_from_end;
    if (!AllDigits(offset) || !AllDigits(limit)) {
        return;
    }
    // std::stoi refuses an empty number and one beyond 32 bits.
    const long skip = std::stoi(offset) - (from_end ? 1 : 0);
    // Both numbers are read before the array is touched, so a refused one throws with the array
    // intact.
    const long keep = std::stoi(limit);
    if (from_end) {
        array.Reverse();
    }
    const long size = static_cast<long>(array.GetSize());
    // From the end, an offset of 0 gives a skip of -1, which removes nothing.
    if (skip > 0) {
        // Capping at the size keeps the range inside the array; a larger skip empties it.
        array.Remove({array.begin(), array.begin() + std::min(skip, size)});
    }
    // Resizes only to shrink, so a short page is not padded.
    if (static_cast<long>(array.GetSize()) > keep) {
        array.Resize(static_cast<unsigned long>(keep));
    }
    if (from_end) {
        array.Reverse();
    }
}

} // namespace wexa
