/*
 * Builds the query part of a list request: a builder writes a parameter into the base Uri query
 * and returns the object, so calls can be chained. Keys that start with $ control paging, sorting,
 * search, expansion and field selection, other keys filter by value, and ClearFilters depends on
 * that split. The field selection lives in a map of its own, and a change to it must be followed
 * by UpdateFields, which writes $fields anew from the whole map. Next and previous page offsets
 * are kept beside the parameters and enter the text only in the copies made for those pages.
 */
#include "wexa/query.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ara/rest/util/string_util.h"

namespace wexa {

namespace {

std::string decimal(int value)
{
    // The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// Limits use the full unsigned range: 4294967295 passed through an int would come out as -1.
std::string unsigned_decimal(unsigned int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return text;
}

// The items are copied into the vector type that Implode takes. An empty list gives an empty
// value, which leaves the parameter's key standing alone in the query.
std::string join(const Query::Texts& texts)
{
    return ara::rest::util::StringUtil::Implode(ara::rest::util::StringVector(texts.begin(), texts.end(),
                                                                              texts.get_allocator()),
                                                ",");
}

// The result goes directly behind a field name: offset 10 and limit 5 give ($offset:10,$limit:5).
// The offset arrives as text so that numbers and Uuids share this form.
std::string field_paging(const std::string& offset, unsigned int limit)
{
    return "($offset:" + offset + ",$limit:" + unsigned_decimal(limit) + ")";
}

bool all_digits(const std::string& text)
{
    // The empty text needs its own test because all_of is true for an empty range. A sign is no
    // digit, so "-3" is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

Query::Query(ara::rest::Allocator* allocator) : ara::rest::Uri::Query(allocator), m_fields(allocator) {}

// The field map has to travel with the parameters: without it, the next field change on the copy
// would rewrite $fields and lose the selection.
Query::Query(const Query& other)
    : ara::rest::Uri::Query(other),
      m_next_page_offset(other.m_next_page_offset),
      m_previous_page_offset(other.m_previous_page_offset),
      m_fields(other.m_fields)
{
}

Query& Query::operator=(const Query& other)
{
    if (this != &other) {
        ara::rest::Uri::Query::operator=(other);
        m_next_page_offset = other.m_next_page_offset;
        m_previous_page_offset = other.m_previous_page_offset;
        m_fields = other.m_fields;
    }
    return *this;
}

Query::~Query() = default;

Query& Query::Expand(unsigned char depth)
{
    // A greater depth is lowered to the maximum, not refused, so 200 is written as 3.
    SetParameter("$expand", unsigned_decimal(std::min(depth, kMaxExpand)));
    return *this;
}

// The three overloads write the same parameter, so the last call wins. A negative number is passed
// on as it is.
Query& Query::SetOffset(int offset)
{
    SetParameter("$offset", decimal(offset));
    return *this;
}

Query& Query::SetOffset(const ara::rest::Uuid& offset)
{
    SetParameter("$offset", offset.ToString());
    return *this;
}

Query& Query::SetOffset(const std::string& offset)
{
    SetParameter("$offset", offset);
    return *this;
}

Query& Query::Limit(unsigned int limit)
{
    SetParameter("$limit", unsigned_decimal(limit));
    return *this;
}

Query& Query::Search(const std::string& text)
{
    SetParameter("$q", text);
    return *this;
}

Query& Query::SortBy(const Texts& criteria)
{
    SetParameter("$sortby", join(criteria));
    return *this;
}

Query& Query::SetFields(const Texts& names)
{
    // A new selection drops the paging of the old one. The map keeps a repeated name once and
    // decides the order, so b, a, b becomes a,b.
    m_fields.clear();
    for (const auto& name : names) {
        m_fields.emplace(name, std::string());
    }
    return UpdateFields();
}

Query& Query::SetFieldLimit(const std::string& name, int offset, unsigned int limit)
{
    // Indexing adds a field that was not selected yet, so giving a field a limit also selects it.
    m_fields[name] = field_paging(decimal(offset), limit);
    return UpdateFields();
}

// Here the limit comes before the offset, the reverse of the overload with a numeric offset.
Query& Query::SetFieldLimit(const std::string& name, unsigned int limit, const ara::rest::Uuid& offset)
{
    m_fields[name] = field_paging(offset.ToString(), limit);
    return UpdateFields();
}

Query& Query::ClearFieldPagination(const std::string& name)
{
    // Only the paging suffix goes; the field stays selected. The name is looked up with find
    // because indexing would add an unknown field.
    auto field = m_fields.find(name);
    if (field != m_fields.end()) {
        field->second.clear();
        UpdateFields();
    }
    return *this;
}

Query& Query::UpdateFields()
{
    // An empty selection removes the key itself, where an empty value would leave a bare $fields
    // in the query.
    if (m_fields.empty()) {
        RemoveParameter("$fields");
        return *this;
    }
    std::string value;
    // Each name is followed by its paging, if it has one: items with offset 10 and limit 5, then
    // name, give items($offset:10,$limit:5),name.
    for (const auto& [name, suffix] : m_fields) {
        if (!value.empty()) {
            value += ',';
        }
        value += name + suffix;
    }
    SetParameter("$fields", value);
    return *this;
}

Query& Query::ClearFields()
{
    m_fields.clear();
    return UpdateFields();
}

Query& Query::ClearExpand()
{
    RemoveParameter("$expand");
    return *this;
}

Query& Query::ClearPagination()
{
    // The stored next and previous offsets are no parameters and stay, so HasNextPage can still be
    // true afterwards.
    RemoveParameter("$offset");
    RemoveParameter("$limit");
    return *this;
}

Query& Query::ClearSearch()
{
    RemoveParameter("$q");
    return *this;
}

Query& Query::ClearSort()
{
    RemoveParameter("$sortby");
    return *this;
}

Query& Query::ClearFilters()
{
    // Removing changes the parameter list, so the loop walks a copy. The test for an empty key
    // comes first because front() on an empty string is undefined. With port, $limit, name and
    // $offset set, $limit and $offset remain.
    const Parameters snapshot = GetParameters();
    for (const auto& parameter : snapshot) {
        if (parameter.Key().empty() || parameter.Key().front() != '$') {
            RemoveParameter(parameter.Key());
        }
    }
    return *this;
}

// The expansion depth is kept: Expand(2).Limit(4).Clear() leaves $expand=2. ClearExpand has to be
// called separately, and the stored page offsets stay as well.
Query& Query::Clear()
{
    ClearFields();
    ClearFilters();
    ClearPagination();
    ClearSearch();
    return ClearSort();
}

Query& Query::FilterByFieldValue(const std::string& key, const std::string& value)
{
    // A second filter on the same key replaces the first and keeps its place. Alternatives
    // therefore go into one call with a list, not into several calls.
    SetParameter(key, value);
    return *this;
}

Query& Query::FilterByFieldValue(const std::string& key, const Texts& values)
{
    return FilterByFieldValue(key, join(values));
}

Query& Query::FilterByName(const std::string& name)
{
    return FilterByFieldValue("name", name);
}

Query& Query::FilterByName(const Texts& names)
{
    return FilterByFieldValue("name", names);
}

Query& Query::FilterByUuid(const std::string& uuid)
{
    return FilterByFieldValue("id", uuid);
}

Query& Query::FilterByUuid(const ara::rest::Uuid& uuid)
{
    return FilterByFieldValue("id", uuid.ToString());
}

Query& Query::FilterByUuid(const List<ara::rest::Uuid>& uuids)
{
    return FilterByFieldValue("id", Implode(uuids));
}

Query& Query::FilterByUri(const std::string& uri)
{
    return FilterByFieldValue("uri", uri);
}

Query& Query::FilterByUri(const ara::rest::Uri& uri)
{
    // The decoded form is used, so %20 in the Uri becomes a space here, while the text overload
    // takes its argument unchanged.
    return FilterByFieldValue("uri", uri.ToString(false));
}

Query& Query::FilterByUri(const List<ara::rest::Uri>& uris)
{
    return FilterByFieldValue("uri", Implode(uris));
}

Query Query::GetNextPageQuery() const
{
    // The copy leaves this query at its own offset. Check HasNextPage first, since an empty stored
    // offset would be written as an empty $offset.
    Query next(*this);
    next.SetOffset(m_next_page_offset);
    return next;
}

Query Query::GetPreviousPageQuery() const
{
    Query previous(*this);
    // Anything but digits leaves the copy at the current offset. "0005" passes and is written as
    // 5, because it goes through an int.
    if (all_digits(m_previous_page_offset)) {
        // std::stoi throws std::out_of_range past 32 bits, as documented.
        previous.SetOffset(std::stoi(m_previous_page_offset));
    }
    return previous;
}

// Uri and Uuid each need their own version because they turn into text by different calls; a Uri
// goes in decoded.
template <>
std::string Query::Implode<ara::rest::Uri>(const List<ara::rest::Uri>& items)
{
    Texts texts(items.get_allocator());
    for (const auto& item : items) {
        texts.push_back(item.ToString(false));
    }
    return join(texts);
}

template <>
std::string Query::Implode<ara::rest::Uuid>(const List<ara::rest::Uuid>& items)
{
    Texts texts(items.get_allocator());
    for (const auto& item : items) {
        texts.push_back(item.ToString());
    }
    return join(texts);
}

// Returning the derived type lets further service filters follow in the chain, which the base
// builder's Query& would not.
ServiceQuery& ServiceQuery::FilterByDescription(const std::string& description)
{
    FilterByFieldValue("description", description);
    return *this;
}

ServiceQuery& ServiceQuery::FilterByPrivilege(const std::string& privilege)
{
    FilterByFieldValue("privileges", privilege);
    return *this;
}

ServiceQuery& ServiceQuery::FilterByPriviliges(const Texts& privileges)
{
    // The single and the list form share one key, so the later call replaces the earlier one.
    // Categories, versions and ports work the same way.
    FilterByFieldValue("privileges", privileges);
    return *this;
}

ServiceQuery& ServiceQuery::FilterByServiceCategory(const format::ServiceCategory& category)
{
    FilterByFieldValue("serviceCategories", category.GetValue());
    return *this;
}

ServiceQuery& ServiceQuery::FilterByServiceCategories(const List<format::ServiceCategory>& categories)
{
    FilterByFieldValue("serviceCategories", ToString(categories));
    return *this;
}

ServiceQuery& ServiceQuery::FilterByVersion(const std::string& version)
{
    FilterByFieldValue("versions", version);
    return *this;
}

ServiceQuery& ServiceQuery::FilterByVersions(const Texts& versions)
{
    FilterByFieldValue("versions", versions);
    return *this;
}

ServiceQuery& ServiceQuery::FilterByPort(unsigned short port)
{
    // An unsigned short fits into an int without loss, so 65535 is printed correctly.
    FilterByFieldValue("port", decimal(port));
    return *this;
}

ServiceQuery& ServiceQuery::FilterByPorts(const List<unsigned short>& ports)
{
    FilterByFieldValue("port", ToString(ports));
    return *this;
}

std::string ServiceQuery::ToString(const List<format::ServiceCategory>& categories)
{
    Texts texts(categories.get_allocator());
    for (const auto& category : categories) {
        texts.push_back(category.GetValue());
    }
    return join(texts);
}

std::string ServiceQuery::ToString(List<unsigned short> ports)
{
    Texts texts(ports.get_allocator());
    for (unsigned short port : ports) {
        texts.push_back(decimal(port));
    }
    return join(texts);
}

ResourceQuery& ResourceQuery::FilterByDescription(const std::string& description)
{
    FilterByFieldValue("description", description);
    return *this;
}

} // namespace wexa
