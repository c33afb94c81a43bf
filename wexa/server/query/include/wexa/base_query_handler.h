#pragma once

// The non-template part of the list-query handler: the process-wide default
// sorting criterion, the options and run state of one query, and every step
// that works on the listed objects once they are copied out of a container
// (filters, sorting, paging, field selection, expansion). QueryHandler<T>
// adds only the copy out of a wexa::Container<T>.
//
// Paging figures are worked out in signed 64 bits, so that no limit a
// client can write ("-2147483648" included) and no offset up to the largest
// 32-bit number overflows, and an empty list paged from its end is an empty
// page. A handler serves one request on one thread and takes no lock.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"

namespace wexa {

class BaseQueryHandler {
public:
    using ObjectList = std::vector<ara::rest::Pointer<ara::rest::ogm::Object>>;
    // Field name to the whole piece that named it, in byte order of the names.
    using FieldMap = std::map<std::string, std::string>;
    // Whether one object passes one filter parameter ("$q" with free_text).
    using FilterStage =
        std::function<bool(const ara::rest::ogm::Object&, const ara::rest::Uri::Query::Parameter&, bool free_text)>;
    // Sorts the list by the query's "$sortby" (the handler's default criterion
    // without one); true when "$sortby" was present.
    using SortStage = std::function<bool(ObjectList&, const BaseQueryHandler&)>;

    static constexpr std::int32_t kNoMaxLimit = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int64_t kDefaultLimit = 25;
    // Deeper numeric expansions show every reference as a reference.
    static constexpr std::int32_t kMaxExpansionDepth = 3;

    explicit BaseQueryHandler(ara::rest::Uri uri);
    BaseQueryHandler(const BaseQueryHandler&) = delete;
    BaseQueryHandler& operator=(const BaseQueryHandler&) = delete;
    ~BaseQueryHandler();

    // "id" until the server's configuration names another; read by every
    // handler made afterwards.
    static std::string DefaultSortingCriterion();
    static void SetDefaultSortingCriterion(const std::string& criterion);
    // The same value, as read by one handler.
    std::string GetDefaultSortingCriterion() const { return DefaultSortingCriterion(); }

    // The page size without "$limit": 1 to 2147483647, else
    // std::invalid_argument.
    void SetDefaultLimit(std::int64_t limit);
    std::int64_t GetDefaultLimit() const { return m_default_limit; }
    // The largest page size either way (backward pages included): 1 to
    // 2147483647, or kNoMaxLimit for none; else std::invalid_argument.
    void SetMaxLimit(std::int32_t limit);
    std::int32_t GetMaxLimit() const { return m_max_limit; }

    // The stages run before paging: the library's property, free-text and
    // sort stages unless replaced; an empty one makes a query that needs it
    // fail with std::logic_error instead of going unfiltered or unsorted.
    void SetFilterStage(FilterStage stage) { m_filter_stage = std::move(stage); }
    void SetSortStage(SortStage stage) { m_sort_stage = std::move(stage); }

    // Switches of the steps (all on) and the reference settings (off).
    bool useFilters = true;
    bool useFields = true;
    bool usePaging = true;
    bool useSorting = true;
    bool useExpansion = true;
    bool flatExpansion = false;
    bool referencesOnly = false;
    bool keepReferenceFields = true;
    // The key by which arrays of references inside listed objects are sorted.
    std::string sortingCriterion = "name";

    const ara::rest::Uri& GetUri() const { return m_uri; }

    // The run state, reset at the start of every run.
    bool IsFiltered() const { return m_filtered; }
    bool IsFreeTextFiltered() const { return m_free_text_filtered; }
    bool AreFieldsSelected() const { return m_fields_selected; }
    bool IsPaged() const { return m_paged; }
    bool IsCountOnly() const { return m_count_only; }
    bool IsSorted() const { return m_sorted; }
    bool IsExpanded() const { return m_expanded; }
    std::uint64_t GetTotal() const { return m_total; }
    std::int32_t GetTotalPages() const { return m_total_pages; }
    // The page size in force; negative for a backward page.
    std::int64_t GetLimit() const { return m_limit; }
    const std::string& GetOffset() const { return m_offset; }
    const std::string& GetPreviousOffset() const { return m_previous_offset; }
    const std::string& GetNextOffset() const { return m_next_offset; }

    // Resets the run state, then filters, sorts, pages, selects fields and
    // expands the list in place, as the switches say.
    void RunSteps(ObjectList& list);
    // The list moved into an array from the default allocator.
    static ara::rest::Pointer<ara::rest::ogm::Array> ToArray(ObjectList& list);

    void ResetRunState();
    void HandleFilters(ObjectList& list);
    void HandlePaging(ObjectList& list);
    void HandleFields(ObjectList& list);
    void HandleExpansion(ObjectList& list);
    void HandleNumericExpansion(ara::rest::ogm::Object& object, std::int32_t depth) const;
    void HandleFieldExpansion(ara::rest::ogm::Object& object, const std::string& fields) const;

    // Links to the neighbouring pages of the last run: the request's path
    // and query with "$offset" and "$limit" set (replaced in place, else
    // appended); an empty Uri when there is no such page or its link would
    // pass the Uri length limit.
    ara::rest::Uri MakePreviousUri() const;
    ara::rest::Uri MakeNextUri() const;

    static bool IsReference(const ara::rest::ogm::Object& object);
    static void ReduceToReference(ara::rest::ogm::Object& object);
    static bool IsXObjectArray(const ara::rest::ogm::Array& array);
    static FieldMap ParseNestedPaging(const std::string& fields);
    static void ApplyNestedListPaging(ObjectList& list, const FieldMap& fields);
    // `spec` is "$offset:N,$limit:M"; a "-" on either number pages from the end.
    static void HandleNestedListPaging(ara::rest::ogm::Array& array, const std::string& spec);

private:
    void HandleIndexPaging(ObjectList& list, bool from_end);
    void HandleIdPaging(ObjectList& list);
    ara::rest::Uri MakePagingUri(const std::string& offset) const;
    ara::rest::Uri MakeLinkOrNone(const std::string& offset) const;

    ara::rest::Uri m_uri;
    std::int64_t m_default_limit = kDefaultLimit;
    std::int32_t m_max_limit = kNoMaxLimit;
    FilterStage m_filter_stage;
    SortStage m_sort_stage;

    bool m_filtered = false;
    bool m_free_text_filtered = false;
    bool m_fields_selected = false;
    bool m_paged = false;
    bool m_count_only = false;
    bool m_sorted = false;
    bool m_expanded = false;
    std::string m_offset;
    std::string m_next_offset;
    std::string m_previous_offset;
    std::uint64_t m_total = 0;
    std::int32_t m_total_pages = 0;
    std::int64_t m_limit = 0;
};

} // namespace wexa
