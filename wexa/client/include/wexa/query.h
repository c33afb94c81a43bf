#pragma once

// List queries of the web-service resource protocol: a Uri query with typed
// builders. Every builder sets, replaces or removes one parameter and
// returns the query, so calls chain; a repeated filter replaces the earlier
// value in its place. Keys beginning with "$" are control keys, every other
// key is a filter. The builders validate nothing: the server decides what a
// parameter means.
//
// A list fetch given a query stores the server's next-page offset in it.
// A query has no lock: one thread (one fetch) uses it at a time.

#include <map>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/format/service_category.h"

namespace wexa {

class Query : public ara::rest::Uri::Query {
public:
    template <typename T>
    using List = std::vector<T, ara::rest::StdAllocator<T>>;
    using Texts = List<std::string>;
    using Fields = std::map<std::string, std::string, std::less<>,
                            ara::rest::StdAllocator<std::pair<const std::string, std::string>>>;

    static constexpr unsigned char kMaxExpand = 3;

    explicit Query(ara::rest::Allocator* allocator = ara::rest::GetDefaultAllocator());
    Query(const Query& other);
    Query& operator=(const Query& other);
    ~Query();

    // Control parameters.
    Query& Expand(unsigned char depth);
    Query& SetOffset(int offset);
    Query& SetOffset(const ara::rest::Uuid& offset);
    Query& SetOffset(const std::string& offset);
    Query& Limit(unsigned int limit);
    Query& Search(const std::string& text);
    Query& SortBy(const Texts& criteria);
    // Replaces the field selection (nested paging dropped).
    Query& SetFields(const Texts& names);
    // The field's nested paging "($offset:<offset>,$limit:<limit>)"; the
    // field joins the selection when absent.
    Query& SetFieldLimit(const std::string& name, int offset, unsigned int limit);
    Query& SetFieldLimit(const std::string& name, unsigned int limit, const ara::rest::Uuid& offset);
    Query& ClearFieldPagination(const std::string& name);
    // "$fields" from the selection: "name<suffix>" in name order, joined by
    // ","; removed when the selection is empty.
    Query& UpdateFields();
    Query& ClearFields();
    Query& ClearExpand();
    // "$offset" and "$limit"; the page offsets stay.
    Query& ClearPagination();
    Query& ClearSearch();
    Query& ClearSort();
    Query& ClearFilters();
    // Fields, filters, pagination, search, sort; "$expand" and the page
    // offsets stay.
    Query& Clear();

    // Filters.
    Query& FilterByFieldValue(const std::string& key, const std::string& value);
    Query& FilterByFieldValue(const std::string& key, const Texts& values);
    Query& FilterByName(const std::string& name);
    Query& FilterByName(const Texts& names);
    Query& FilterByUuid(const std::string& uuid);
    Query& FilterByUuid(const ara::rest::Uuid& uuid);
    Query& FilterByUuid(const List<ara::rest::Uuid>& uuids);
    Query& FilterByUri(const std::string& uri);
    Query& FilterByUri(const ara::rest::Uri& uri);
    Query& FilterByUri(const List<ara::rest::Uri>& uris);

    // Page memory.
    void SetNextPageOffset(const std::string& offset) { m_next_page_offset = offset; }
    std::string GetNextPageOffset() const { return m_next_page_offset; }
    void SetPreviousPageOffset(const std::string& offset) { m_previous_page_offset = offset; }
    std::string GetPreviousPageOffset() const { return m_previous_page_offset; }
    bool HasNextPage() const { return !m_next_page_offset.empty(); }
    bool HasPreviousPage() const { return !m_previous_page_offset.empty(); }
    // A copy whose "$offset" is the next-page offset.
    Query GetNextPageQuery() const;
    // A copy whose "$offset" is the previous-page offset when that is a
    // plain decimal number (leading zeros dropped; std::out_of_range past
    // 32 bits); otherwise an unchanged copy.
    Query GetPreviousPageQuery() const;

    const Fields& GetFields() const { return m_fields; }

    // Each element's text (a Uri decoded), joined by ",".
    template <typename T>
    static std::string Implode(const List<T>& items);

private:
    std::string m_next_page_offset;
    std::string m_previous_page_offset;
    Fields m_fields;
};

template <>
std::string Query::Implode<ara::rest::Uri>(const List<ara::rest::Uri>& items);
template <>
std::string Query::Implode<ara::rest::Uuid>(const List<ara::rest::Uuid>& items);

class ServiceQuery : public Query {
public:
    using Query::Query;
    // The query text stays reachable beside the list conversions below.
    using ara::rest::Uri::Query::ToString;

    ServiceQuery& FilterByDescription(const std::string& description);
    ServiceQuery& FilterByPrivilege(const std::string& privilege);
    ServiceQuery& FilterByPriviliges(const Texts& privileges);
    ServiceQuery& FilterByServiceCategory(const format::ServiceCategory& category);
    ServiceQuery& FilterByServiceCategories(const List<format::ServiceCategory>& categories);
    ServiceQuery& FilterByVersion(const std::string& version);
    ServiceQuery& FilterByVersions(const Texts& versions);
    ServiceQuery& FilterByPort(unsigned short port);
    ServiceQuery& FilterByPorts(const List<unsigned short>& ports);

    static std::string ToString(const List<format::ServiceCategory>& categories);
    static std::string ToString(List<unsigned short> ports);
};

class ResourceQuery : public Query {
public:
    using Query::Query;

    ResourceQuery& FilterByDescription(const std::string& description);
};

class ElementQuery : public Query {
public:
    using Query::Query;
};

} // namespace wexa
