// The handler's options, the per-run reset, the order of the steps and the
// filter step's walk over the query parameters.

#include "wexa/base_query_handler.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "query/filter.h"
#include "query/sorting.h"

namespace wexa {

namespace {

// Function-local statics are built on first use, and the language makes that first use
// thread-safe, so no start-up order between source files matters. This mutex guards the string
// below, which all handlers in the process share.
std::mutex& DefaultCriterionMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& DefaultCriterion()
{
    static std::string criterion = "id";
    return criterion;
}

// A parameter filters when its key does not begin with "$", or is "$q".
bool IsFilterParameter(const std::string& key)
{
    return key.empty() || key[0] != '$' || key == "$q";
}

} // namespace

BaseQueryHandler::BaseQueryHandler(ara::rest::Uri uri)
    : m_uri(std::move(uri)),
      m_filter_stage([](const ara::rest::ogm::Object& object, const ara::rest::Uri::Query::Parameter& parameter,
                        bool free_text) { return query::MatchesFilter(object, parameter, free_text); }),
      m_sort_stage([](ObjectList& list, const BaseQueryHandler& handler) {
          return query::SortObjects(list, handler.GetUri().GetQuery(), DefaultSortingCriterion(),
                                    handler.sortingCriterion);
      })
{
}

BaseQueryHandler::~BaseQueryHandler() = default;

// Returns a copy, made before the lock is released, so a caller never reads the shared string
// while another thread assigns it.
std::string BaseQueryHandler::DefaultSortingCriterion()
{
    std::lock_guard lock(DefaultCriterionMutex());
    return DefaultCriterion();
}

void BaseQueryHandler::SetDefaultSortingCriterion(const std::string& criterion)
{
    std::lock_guard lock(DefaultCriterionMutex());
    DefaultCriterion() = criterion;
}

void BaseQueryHandler::SetDefaultLimit(std::int64_t limit)
{
    // The parameter is 64 bits wide so that a value such as 2147483648 arrives intact and is
    // refused here; 2147483647 is the largest accepted.
    if (limit < 1 || limit > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("The default page size must lie between 1 and 2147483647, not " +
                                    std::to_string(limit));
    }
    m_default_limit = limit;
}

void BaseQueryHandler::SetMaxLimit(std::int32_t limit)
{
    if (limit != kNoMaxLimit && limit < 1) {
        throw std::invalid_argument("The largest page size must be at least 1 (or none), not " +
                                    std::to_string(limit));
    }
    m_max_limit = limit;
}

void BaseQueryHandler::ResetRunState()
{
    m_offset = "0";
    m_next_offset.clear();
    m_previous_offset.clear();
    m_filtered = false;
    m_free_text_filtered = false;
    m_fields_selected = false;
    m_paged = false;
    m_count_only = false;
    m_sorted = false;
    m_expanded = false;
    m_total = 0;
    m_total_pages = 0;
    m_limit = 0;
}

// Filtering comes before paging so that the total counts matches, and sorting comes before the
// field step so that a list can be ordered by a field the client did not select. The field step
// must precede the expansion test because it can clear referencesOnly.
void BaseQueryHandler::RunSteps(ObjectList& list)
{
    ResetRunState();
    if (useFilters) {
        HandleFilters(list);
    }
    if (useSorting) {
        // An empty sort stage fails every run with sorting enabled, whereas an empty filter stage
        // fails only once a filter parameter turns up.
        if (!m_sort_stage) {
            throw std::logic_error("The query handler has no sort stage");
        }
        m_sorted = m_sort_stage(list, *this);
    }
    if (usePaging) {
        HandlePaging(list);
    }
    if (useFields) {
        HandleFields(list);
    }
    if (useExpansion || flatExpansion || referencesOnly) {
        HandleExpansion(list);
    }
}

void BaseQueryHandler::HandleFilters(ObjectList& list)
{
    for (const auto& parameter : m_uri.GetQuery().GetParameters()) {
        if (!IsFilterParameter(parameter.Key())) {
            continue;
        }
        const bool free_text = parameter.Key() == "$q";
        m_filtered = true;
        m_free_text_filtered = m_free_text_filtered || free_text;
        if (!m_filter_stage) {
            throw std::logic_error("The query handler has no filter stage");
        }
        // Each parameter narrows what the previous ones left, so an object must satisfy all of
        // them. For "name=o1&$sortby=-id" only the first parameter gets here.
        std::erase_if(list, [&](const auto& object) { return !m_filter_stage(*object, parameter, free_text); });
    }
}

// Moves the objects over in list order. The entries left behind are moved-from, so the list is
// cleared and the caller ends with an empty one.
ara::rest::Pointer<ara::rest::ogm::Array> BaseQueryHandler::ToArray(ObjectList& list)
{
    auto array = ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
    for (auto& object : list) {
        array->Append(ara::rest::Pointer<ara::rest::ogm::Value>(std::move(object)));
    }
    list.clear();
    return array;
}

} // namespace wexa
