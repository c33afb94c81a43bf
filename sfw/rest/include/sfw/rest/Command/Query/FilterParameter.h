#ifndef SFW_REST_COMMAND_QUERY_FILTERPARAMETER_H
#define SFW_REST_COMMAND_QUERY_FILTERPARAMETER_H

// "$fields": the members each returned object keeps ("id", "name" and "uri"
// always), an array member optionally with a page of its own written as
// name($offset:o,$limit:l). A paged member is replaced by a paged copy, so
// an array shared with a source object is never cut.

#include "sfw/rest/Command/Query/Paging.h"
#include "sfw/rest/Command/Query/QueryParameter.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace Command {

class FilterField {
public:
    explicit FilterField(const std::string& name);
    FilterField(const std::string& name, const Poco::SharedPtr<Paging>& paging);

    const std::string& getName() const { return m_name; }
    Poco::SharedPtr<Paging> getPaging() const { return m_paging; }
    void getPaging(Poco::SharedPtr<Paging>& out) const { out = m_paging; }

private:
    std::string m_name;
    Poco::SharedPtr<Paging> m_paging;
};

class FilterParameter : public RenderCriterion {
public:
    using FilterParameterCollection = std::map<std::string, Poco::SharedPtr<Paging>>;

    explicit FilterParameter(const std::string& value);
    ~FilterParameter() override = default;

    const std::vector<FilterField>& getFields() const { return m_filterFields; }

    // Removes the members not selected; pages the selected array members.
    void applyFilter(Poco::JSON::Object& object) const;
    // The selected members of `source` into `result` (cleared first).
    void applyFilter(const Poco::JSON::Object& source, Poco::JSON::Object& result) const;
    // Each object element of the array, in place.
    void applyFilter(Poco::JSON::Array& array) const;

private:
    // Linear in the value's length.
    static bool parseParameter(const std::string& value, std::vector<FilterField>& fields);

    std::vector<FilterField> m_filterFields;
    FilterParameterCollection m_filterCollection;
};

}  // namespace Command
}  // namespace Wexa

#endif
