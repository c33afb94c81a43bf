#ifndef SFW_REST_COMMAND_QUERY_EXPANDPARAMETER_H
#define SFW_REST_COMMAND_QUERY_EXPANDPARAMETER_H

// "$expand": how deeply referenced objects of rendered JSON are written in
// full, as a number of levels (0 to 3) or as a list of member names. Nested
// objects and arrays are replaced by reduced copies, never cut in place, so
// JSON shared with a data source stays as it was.

#include "sfw/rest/Command/Query/QueryParameter.h"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
class XObjectBase;
}

namespace Command {

class ExpandParameter : public RenderCriterion {
public:
    ~ExpandParameter() override = default;
    // The object rendered at this expansion.
    virtual Poco::JSON::Object::Ptr apply(const Data::XObjectBase& object) const = 0;
    virtual void apply(Poco::JSON::Object& object) const = 0;
};

class LevelExpansion : public ExpandParameter {
public:
    explicit LevelExpansion(const std::string& value);
    ~LevelExpansion() override = default;

    uint32_t getLevel() const { return m_level; }
    Poco::JSON::Object::Ptr apply(const Data::XObjectBase& object) const override;
    void apply(Poco::JSON::Object& object) const override;

private:
    uint32_t m_level = 0;
};

class PropertyExpansion : public ExpandParameter {
public:
    explicit PropertyExpansion(const std::string& value);
    ~PropertyExpansion() override = default;

    const std::vector<std::string>& getFieldsExpansion() const { return m_fieldsExpansion; }
    Poco::JSON::Object::Ptr apply(const Data::XObjectBase& object) const override;
    void apply(Poco::JSON::Object& object) const override;

private:
    std::vector<std::string> m_fieldsExpansion;
};

}  // namespace Command
}  // namespace Wexa

#endif
