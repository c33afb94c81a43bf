#ifndef SFW_REST_MICROSERVICEINFO_H
#define SFW_REST_MICROSERVICEINFO_H

// The description of one framework service as the registry keeps and
// serves it: id, URI, name, description, port, privileges, categories and
// versions, all held in the attribute container; read from the registry's
// JSON with FromJson (null, with an error line, for bad content).

#include "sfw/rest/Data/GenericObject.h"

#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {

class MicroServiceInfo : public Data::GenericObject<Data::ServiceBase> {
public:
    MicroServiceInfo(const Poco::UUID& id, const Poco::URI& uri, const std::string& name, Poco::UInt16 port,
                     const std::string& description);
    explicit MicroServiceInfo(const Data::ServiceBase& service);
    explicit MicroServiceInfo(Data::XObjectId id);
    MicroServiceInfo(const MicroServiceInfo&) = default;
    ~MicroServiceInfo() override = default;

    // A new description the caller owns, or null.
    static MicroServiceInfo* FromJson(const Poco::JSON::Object::Ptr& json);

    std::string getIdString() const { return getId().toString(); }
    std::string getUriString() const { return getUri().toString(); }

    std::vector<std::string> getPrivileges() const override;
    std::vector<std::string> getServiceCategories() const override;
    std::vector<std::string> getVersions() const override;
    const Data::AttributeValueStringArray& getPrivilegesAttribute() const;
    const Data::AttributeValueStringArray& getServiceCategoriesAttribute() const;
    Data::AttributeValueStringArray getVersionsAttribute() const;
    std::string getDescription() const override;
    uint32_t getPort() const override;
    const std::string& getSpecification() const override;
    void updateServiceId(const Poco::UUID& id) override;
    std::vector<Poco::SharedPtr<Data::ResourceBase>> getResources() const override { return {}; }

    void setDescription(const std::string& description);
    void setPort(uint32_t port);
    void setPrivileges(const Data::AttributeValueStringArray& values);
    void setPrivileges(Data::AttributeValueStringArray&& values);
    void setServiceCategories(const Data::AttributeValueStringArray& values);
    void setServiceCategories(Data::AttributeValueStringArray&& values);
    void setVersions(const Data::AttributeValueStringArray& values);
    void setVersions(Data::AttributeValueStringArray&& values);

protected:
    bool fromJSON(const Poco::JSON::Object::Ptr& json);

private:
    const Data::AttributeValueStringArray& listAttribute(const std::string& key) const;

    mutable std::string m_specification;
};

}  // namespace Wexa

#endif
