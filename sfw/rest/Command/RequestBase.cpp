/*
 * Turns the query part of a URL into typed criteria, kept in one collection for rendering and one
 * for searching. Each constructor, and each change of the URI, runs the same parse. A bad
 * parameter raises no exception here: it marks the URL path invalid, and the parse goes on with
 * the next one. Criteria may therefore be present although the request is invalid, and callers
 * have to look at that mark as well.
 */
#include "sfw/rest/Command/RequestBase.h"

#include "RestLog.h"
#include "TextParse.h"

namespace Wexa {
namespace Command {

RequestBase::RequestBase(const Poco::URI& uri) : m_urlPath(uri)
{
    initialize();
}

RequestBase::RequestBase(const UrlPath& path) : m_urlPath(path)
{
    initialize();
}

RequestBase::RequestBase(const std::string& uri) : m_urlPath(uri)
{
    initialize();
}

void RequestBase::initializeFromUri(const Poco::URI& uri)
{
    // An equal URI keeps the criteria already parsed. Otherwise the path is replaced before the
    // parse, which reads its parameters from there.
    if (uri != m_urlPath.getUri()) {
        m_urlPath = UrlPath(uri);
        initialize();
    }
}

unsigned RequestBase::getExpansionLevel() const
{
    const auto levels = extractRenderCriteria<LevelExpansion>();
    // 0 is the answer when no level was requested.
    if (levels.empty() || !levels.front()) {
        return 0;
    }
    if (levels.size() > 1) {
        // The client's query: the first one counts.
        SFW_REST_LOG(Poco::Message::PRIO_DEBUG, "Multiple expansion levels found!");
    }
    return levels.front()->getLevel();
}

// The output is written only on success. On false it keeps what the caller had in it.
bool RequestBase::getExpansionProperties(std::vector<std::string>& out) const
{
    const auto expansion = getFirstCriterion<PropertyExpansion>();
    if (!expansion) {
        return false;
    }
    out = expansion->getFieldsExpansion();
    return true;
}

void RequestBase::initialize()
{
    // The parse can run again on the same object. Old criteria would mix with the new ones, and a
    // leftover sort order would make the new one look like a duplicate.
    renderCriteria.clear();
    searchCriteria.clear();

    UrlPath::QueryParameters parameters;
    try {
        parameters = m_urlPath.getQueryParameters();
    } catch (const Poco::Exception& e) {
        // Answered 400: the client's query.
        SFW_REST_LOG(Poco::Message::PRIO_DEBUG, "Request initilisation failed due to: " + e.displayText());
        m_urlPath.setCharacteristicInvalid();
        return;
    }
    if (parameters.empty()) {
        return;
    }
    // A reserved keyword takes no parameters at all: a single one makes the request invalid, and
    // none is stored.
    if (m_urlPath.isReservedKeyword()) {
        m_urlPath.setCharacteristicInvalid();
        return;
    }

    // Offset and limit together form one criterion but arrive as separate parameters, in either
    // order or alone. They are collected here and combined after the loop.
    std::string offset;
    std::string limit;
    bool offsetSeen = false;
    bool limitSeen = false;
    for (const auto& [name, value] : parameters) {
        if (name == UrlPath::QUERY_FIELDS) {
            // This parameter may be repeated. Every valid occurrence is stored, in contrast to
            // sorting and expansion.
            Poco::SharedPtr<FilterParameter> fields = new FilterParameter(value);
            if (fields->isValid()) {
                store<FilterParameter, RenderCriterion>(renderCriteria, fields);
            } else {
                m_urlPath.setCharacteristicInvalid();
            }
        } else if (name == UrlPath::QUERY_SORTBY) {
            // The check for an earlier sort order relies on the criterion having been stored
            // already. The first one stays in force, a second only marks the request invalid.
            if (value.empty() || hasSortbyCriteria()) {
                m_urlPath.setCharacteristicInvalid();
                continue;
            }
            Poco::SharedPtr<SortingParameter> sorting = new SortingParameter(value);
            if (sorting->isValid()) {
                store<SortingParameter, RenderCriterion>(renderCriteria, sorting);
            } else {
                m_urlPath.setCharacteristicInvalid();
            }
        } else if (name == UrlPath::QUERY_EXPAND) {
            // Level and property expansion share this parameter and exclude each other, so one of
            // either kind blocks any further one.
            if (value.empty() || hasExpandCriteria() || hasPropertyExpandCriteria()) {
                m_urlPath.setCharacteristicInvalid();
                continue;
            }
            int64_t number = 0;
            // A value that parses as an integer is a level, other text is a list of properties:
            // "2" against "owner,unit".
            if (sfw_rest::parseQueryInteger(value, number)) {
                Poco::SharedPtr<LevelExpansion> level = new LevelExpansion(value);
                if (level->isValid()) {
                    store<LevelExpansion, RenderCriterion>(renderCriteria, level);
                } else {
                    m_urlPath.setCharacteristicInvalid();
                }
            } else {
                Poco::SharedPtr<PropertyExpansion> properties = new PropertyExpansion(value);
                if (properties->isValid()) {
                    store<PropertyExpansion, RenderCriterion>(renderCriteria, properties);
                } else {
                    m_urlPath.setCharacteristicInvalid();
                }
            }
        } else if (name == UrlPath::QUERY_PAGING_OFFSET) {
            // The flag is set even for an empty value, so an empty offset followed by 5 is
            // rejected both times and no offset remains. The limit works alike.
            if (offsetSeen || value.empty()) {
                m_urlPath.setCharacteristicInvalid();
            } else {
                offset = value;
            }
            offsetSeen = true;
        } else if (name == UrlPath::QUERY_PAGING_LIMIT) {
            if (limitSeen || value.empty()) {
                m_urlPath.setCharacteristicInvalid();
            } else {
                limit = value;
            }
            limitSeen = true;
        } else if (name == UrlPath::QUERY_FREETEXT_SEARCH) {
            Poco::SharedPtr<AnyValueSearch> search = new AnyValueSearch(value);
            if (search->isValid()) {
                store<AnyValueSearch, SearchCriterion>(searchCriteria, search);
            } else {
                m_urlPath.setCharacteristicInvalid();
            }
        } else {
            // Any unknown name is taken as an attribute to search for. A mistyped parameter is
            // thus not refused, but filters out the objects that lack such an attribute.
            store<AttributeValueSearch, SearchCriterion>(searchCriteria,
                                                         Poco::SharedPtr<AttributeValueSearch>(
                                                             new AttributeValueSearch(name, value)));
        }
    }
    // With neither value no paging is stored, which leaves the choice of default paging to the
    // code that applies the query.
    if (!offset.empty() || !limit.empty()) {
        Poco::SharedPtr<Paging> paging = new Paging(offset, limit);
        if (paging->isValid()) {
            store<Paging, RenderCriterion>(renderCriteria, paging);
        } else {
            m_urlPath.setCharacteristicInvalid();
        }
    }
}

}  // namespace Command
}  // namespace Wexa
