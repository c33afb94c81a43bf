#include "sfw/rest/Command/Query/FilterParameter.h"

#include "../JsonText.h"

#include <algorithm>
#include <string_view>

namespace Wexa {
namespace Command {

namespace {

const FilterParameter::FilterParameterCollection& defaultFields()
{
    static const Poco::SharedPtr<Paging> NO_PAGING;
    static const FilterParameter::FilterParameterCollection DEFAULT_FIELDS = {
        {"id", NO_PAGING}, {"name", NO_PAGING}, {"uri", NO_PAGING}};
    return DEFAULT_FIELDS;
}

bool isNameChar(char c)
{
    return c != ',' && c != '(';
}

// The run of characters of `text` from `pos` that all belong to `set`.
size_t spanOf(const std::string& text, size_t pos, std::string_view set)
{
    size_t end = pos;
    while (end < text.size() && set.find(text[end]) != std::string_view::npos) {
        ++end;
    }
    return end;
}

// "($offset:<hex digits and ->,$limit:<digits and ->)" at `pos`: its end, or
// npos when the text there is no paging part.
size_t pagingPartEnd(const std::string& text, size_t pos, std::string& offset, std::string& limit)
{
    static const std::string_view offsetKey = "($offset:";
    static const std::string_view limitKey = ",$limit:";
    if (text.compare(pos, offsetKey.size(), offsetKey) != 0) {
        return std::string::npos;
    }
    const size_t offsetBegin = pos + offsetKey.size();
    const size_t offsetEnd = spanOf(text, offsetBegin, "0123456789ABCDEFabcdef-");
    if (offsetEnd == offsetBegin || text.compare(offsetEnd, limitKey.size(), limitKey) != 0) {
        return std::string::npos;
    }
    const size_t limitBegin = offsetEnd + limitKey.size();
    const size_t limitEnd = spanOf(text, limitBegin, "0123456789-");
    if (limitEnd == limitBegin || limitEnd >= text.size() || text[limitEnd] != ')') {
        return std::string::npos;
    }
    offset = text.substr(offsetBegin, offsetEnd - offsetBegin);
    limit = text.substr(limitBegin, limitEnd - limitBegin);
    return limitEnd + 1;
}

bool holdsArray(const Poco::Dynamic::Var& value)
{
    return value.type() == typeid(Poco::JSON::Array::Ptr) || value.type() == typeid(Poco::JSON::Array);
}

}  // namespace

FilterField::FilterField(const std::string& name) : m_name(name) {}

FilterField::FilterField(const std::string& name, const Poco::SharedPtr<Paging>& paging)
    : m_name(name), m_paging(paging)
{
}

FilterParameter::FilterParameter(const std::string& value) : m_filterCollection(defaultFields())
{
    m_valid = parseParameter(value, m_filterFields);
    for (const FilterField& field : m_filterFields) {
        m_filterCollection.emplace(field.getName(), field.getPaging());
    }
}

// An entry is a name (no "," or "(") with an optional paging part. The
// entry is searched anywhere in the rest, but the rest loses as many
// characters from its front as the entry holds: text before the entry (a
// second ",", a "(") is what makes the list malformed. The rest is an index
// into the value, never a copy cut from its front, and an entry found is
// kept while the rest has not passed its start (the text before it holds no
// name, so a search would find it again): each character is looked at a
// bounded number of times, however the value repeats itself.
bool FilterParameter::parseParameter(const std::string& value, std::vector<FilterField>& fields)
{
    fields.clear();
    size_t rest = 0;
    // The last entry found: [begin, nameEnd) its name, pagingEnd the end of
    // its paging part (npos when it has none).
    bool found = false;
    size_t begin = 0;
    size_t nameEnd = 0;
    size_t pagingEnd = std::string::npos;
    std::string offset;
    std::string limit;
    while (true) {
        if (!found || rest > begin) {
            begin = rest;
            while (begin < value.size() && !isNameChar(value[begin])) {
                ++begin;
            }
            if (begin == value.size()) {
                return true;
            }
            nameEnd = begin;
            while (nameEnd < value.size() && isNameChar(value[nameEnd])) {
                ++nameEnd;
            }
            offset.clear();
            limit.clear();
            pagingEnd = pagingPartEnd(value, nameEnd, offset, limit);
            found = true;
        }
        const std::string name = value.substr(begin, nameEnd - begin);
        size_t entryLength = nameEnd - begin;
        if (pagingEnd == std::string::npos) {
            fields.emplace_back(name);
        } else {
            Poco::SharedPtr<Paging> paging = new Paging(offset, limit);
            if (!paging->isValid()) {
                return false;
            }
            fields.emplace_back(name, paging);
            entryLength = pagingEnd - begin;
        }
        rest += std::min(entryLength, value.size() - rest);
        if (rest == value.size()) {
            return true;
        }
        if (value[rest] != ',') {
            return false;
        }
        ++rest;
    }
}

void FilterParameter::applyFilter(Poco::JSON::Object& object) const
{
    std::vector<std::string> names;
    object.getNames(names);
    for (const std::string& name : names) {
        const auto selected = m_filterCollection.find(name);
        if (selected == m_filterCollection.end()) {
            object.remove(name);
            continue;
        }
        if (selected->second && holdsArray(object.get(name))) {
            const auto source = sfw_rest::arrayOf(object.get(name));
            Poco::JSON::Array::Ptr page = sfw_rest::shallowCopy(*source);
            selected->second->applyArrayPaging(*page);
            object.set(name, page);
        }
    }
}

void FilterParameter::applyFilter(const Poco::JSON::Object& source, Poco::JSON::Object& result) const
{
    result.clear();
    for (const auto& member : source) {
        const auto selected = m_filterCollection.find(member.first);
        if (selected == m_filterCollection.end()) {
            continue;
        }
        if (selected->second && holdsArray(member.second)) {
            Poco::JSON::Array::Ptr page = sfw_rest::shallowCopy(*sfw_rest::arrayOf(member.second));
            selected->second->applyArrayPaging(*page);
            result.set(member.first, page);
        } else {
            result.set(member.first, member.second);
        }
    }
}

void FilterParameter::applyFilter(Poco::JSON::Array& array) const
{
    for (size_t i = 0; i < array.size(); ++i) {
        if (auto object = array.getObject(static_cast<unsigned>(i))) {
            applyFilter(*object);
        }
    }
}

}  // namespace Command
}  // namespace Wexa
