#ifndef SFW_REST_COMMAND_REQUESTBASE_H
#define SFW_REST_COMMAND_REQUESTBASE_H

// What every framework REST request has, over HTTP or as a websocket
// message: the URL path and the criteria its query carries, kept by the
// run-time name of their class in query order. A malformed or conflicting
// parameter marks the path INVALID (the service answers 400); it never
// throws.

#include "sfw/rest/Command/Query/ExpandParameter.h"
#include "sfw/rest/Command/Query/FilterParameter.h"
#include "sfw/rest/Command/Query/Paging.h"
#include "sfw/rest/Command/Query/QueryParameter.h"
#include "sfw/rest/Command/Query/SortingParameter.h"
#include "sfw/rest/Command/Query/ValueSearch.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Wexa {
namespace Command {

class RequestBase {
public:
    template <class T>
    using QueryCollection = std::vector<Poco::SharedPtr<T>>;
    template <class T>
    using QueryCollectionMap = std::map<std::string, QueryCollection<T>>;
    using RenderCollection = QueryCollection<RenderCriterion>;
    using RenderCriteriaMap = QueryCollectionMap<RenderCriterion>;
    using SearchCriteriaMap = QueryCollectionMap<SearchCriterion>;

    explicit RequestBase(const Poco::URI& uri);
    explicit RequestBase(const UrlPath& path);
    RequestBase(const RequestBase&) = default;
    RequestBase& operator=(const RequestBase&) = default;
    virtual ~RequestBase() = default;

    const Poco::URI& getUri() const { return m_urlPath.getUri(); }
    const UrlPath& getUrlPath() const { return m_urlPath; }

    bool hasAnyCriteria() const { return hasRenderCriteria() || hasSearchCriteria(); }
    bool hasRenderCriteria() const { return !renderCriteria.empty(); }
    bool hasSearchCriteria() const { return !searchCriteria.empty(); }
    bool hasFieldsCriteria() const { return hasCriterion<FilterParameter>(); }
    bool hasSortbyCriteria() const { return hasCriterion<SortingParameter>(); }
    bool hasPagingCriteria() const { return hasCriterion<Paging>(); }
    bool hasExpandCriteria() const { return hasCriterion<LevelExpansion>(); }
    bool hasPropertyExpandCriteria() const { return hasCriterion<PropertyExpansion>(); }
    bool hasFreetextCriteria() const { return hasCriterion<AnyValueSearch>(); }
    bool hasAttributeCriteria() const { return hasCriterion<AttributeValueSearch>(); }

    // The first level expansion's level, 0 without one.
    unsigned getExpansionLevel() const;
    bool getExpansionProperties(std::vector<std::string>& out) const;

    template <class T>
    Poco::SharedPtr<T> getFirstCriterion() const
    {
        const auto& map = criteriaOf<T>();
        const auto it = map.find(keyOf<T>());
        if (it == map.end() || it->second.empty()) {
            return {};
        }
        return it->second.front().template cast<T>();
    }

    // Appends every criterion stored under T's name, cast to T (a null
    // pointer for one that is no T).
    template <class T, class Base>
    static void extractCriteria(std::vector<Poco::SharedPtr<T>>& out, const QueryCollectionMap<Base>& map)
    {
        const auto it = map.find(keyOf<T>());
        if (it == map.end()) {
            return;
        }
        for (const auto& criterion : it->second) {
            out.push_back(criterion.template cast<T>());
        }
    }

    template <class T>
    std::vector<Poco::SharedPtr<T>> extractSearchCriteria() const
    {
        std::vector<Poco::SharedPtr<T>> out;
        extractCriteria<T, SearchCriterion>(out, searchCriteria);
        return out;
    }

    template <class T>
    std::vector<Poco::SharedPtr<T>> extractRenderCriteria() const
    {
        std::vector<Poco::SharedPtr<T>> out;
        extractCriteria<T, RenderCriterion>(out, renderCriteria);
        return out;
    }

    template <class T, class Base>
    static bool getCriteria(const QueryCollection<Base>*& out, const QueryCollectionMap<Base>& map)
    {
        const auto it = map.find(keyOf<T>());
        if (it == map.end()) {
            return false;
        }
        out = &it->second;
        return true;
    }

    template <class T>
    bool getRenderCriteria(const RenderCollection*& out) const
    {
        return getCriteria<T, RenderCriterion>(out, renderCriteria);
    }

protected:
    RequestBase() = default;
    explicit RequestBase(const std::string& uri);

    // Re-parses for a URI other than the stored one.
    void initializeFromUri(const Poco::URI& uri);

    UrlPath m_urlPath;
    RenderCriteriaMap renderCriteria;
    SearchCriteriaMap searchCriteria;

private:
    void initialize();

    template <class T>
    static std::string keyOf()
    {
        return typeid(T).name();
    }

    template <class T>
    const auto& criteriaOf() const
    {
        if constexpr (std::is_base_of_v<SearchCriterion, T>) {
            return searchCriteria;
        } else {
            return renderCriteria;
        }
    }

    template <class T>
    bool hasCriterion() const
    {
        return criteriaOf<T>().count(keyOf<T>()) != 0;
    }

    template <class T, class Base>
    static void store(QueryCollectionMap<Base>& map, Poco::SharedPtr<T> criterion)
    {
        map[keyOf<T>()].push_back(Poco::SharedPtr<Base>(criterion));
    }
};

}  // namespace Command
}  // namespace Wexa

#endif
