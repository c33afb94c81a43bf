#ifndef SFW_REST_COMMAND_QUERY_VALUESEARCH_H
#define SFW_REST_COMMAND_QUERY_VALUESEARCH_H

// Searches of a request: free text ("$q", AnyValueSearch) anywhere in an
// item, and attribute searches (any other query name, AttributeValueSearch)
// on one named member. A query value is split at "," into search values
// (trimmed, empty ones dropped); a text matches when it equals one of them.
// The values are literal text: only "%" (also in its encoded form "%25") is
// a wildcard, standing for any run of characters, read as everywhere else
// in the framework (Util::WildcardPattern), so no value is ever read as a
// pattern language and matching takes time bounded by the lengths of value
// and text.
// JSON null is the value whose text is "null".

#include "sfw/rest/Command/Query/QueryParameter.h"
#include "sfw/util/WildcardPattern.h"

#include <Poco/Dynamic/Var.h>

#include <string>
#include <vector>

namespace Wexa {
namespace Data {
class AttributeValueBase;
}

namespace Command {

class AbstractValueSearch : public SearchCriterion {
public:
    explicit AbstractValueSearch(const std::string& queryValue);
    ~AbstractValueSearch() override = default;

    const std::string& getQueryValue() const { return m_queryValue; }
    const std::vector<std::string>& getSearchValues() const { return m_searchValues; }
    // True when the search values are matched with their wildcards; false
    // when they are compared byte for byte.
    bool hasPattern() const { return m_pattern; }

    bool match(const std::string& text) const;
    bool match(const Poco::Dynamic::Var& value) const { return matchImpl(value, 0); }
    // A referenced object that is missing: Poco::InvalidArgumentException.
    bool match(const Data::AttributeValueBase& value) const { return matchImpl(value, 0); }

protected:
    virtual bool matchImpl(const Poco::Dynamic::Var& value, int level) const = 0;
    virtual bool matchImpl(const Data::AttributeValueBase& value, int level) const = 0;

    static std::vector<std::string> splitValues(const std::string& queryValue);
    void usePattern() { m_pattern = true; }

private:
    std::string m_queryValue;
    std::vector<std::string> m_searchValues;
    std::vector<Util::WildcardPattern> m_patterns;  // one per search value
    bool m_pattern = false;
};

class AnyValueSearch : public AbstractValueSearch {
public:
    explicit AnyValueSearch(const std::string& queryValue);
    ~AnyValueSearch() override = default;

protected:
    bool matchImpl(const Poco::Dynamic::Var& value, int level) const override;
    bool matchImpl(const Data::AttributeValueBase& value, int level) const override;
};

class AttributeValueSearch : public AbstractValueSearch {
public:
    AttributeValueSearch(const std::string& attributeName, const std::string& queryValue);
    ~AttributeValueSearch() override = default;

    const std::string& getAttributeName() const { return m_attributeName; }

protected:
    bool matchImpl(const Poco::Dynamic::Var& value, int level) const override;
    bool matchImpl(const Data::AttributeValueBase& value, int level) const override;

private:
    bool matchPrimitive(const Poco::Dynamic::Var& value) const;

    std::string m_attributeName;
};

}  // namespace Command
}  // namespace Wexa

#endif
