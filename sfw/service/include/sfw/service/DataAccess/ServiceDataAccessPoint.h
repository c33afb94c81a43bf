#ifndef SFW_SERVICE_DATAACCESS_SERVICEDATAACCESSPOINT_H
#define SFW_SERVICE_DATAACCESS_SERVICEDATAACCESSPOINT_H

// How a framework service reads and changes its data wherever it lives:
// services, resources and elements by name, URI, object id or element UUID.
// The overloads that only translate an address forward (virtually) to the
// form an implementation provides; every other operation is abstract.

#include "sfw/rest/Data/XObjectBase.h"

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace Service {

class ServiceDataAccessPoint {
public:
    class UpdateResult {
    public:
        enum Value : uint32_t {
            OK = 0,
            NO_UPDATE = 1,
            NOT_FOUND = 2,
            DUPLICATE = 3,
            INVALID_REQUEST = 4,
            INVALID_OBJECT = 5,
            PROCESSING_ERROR = 6
        };

        UpdateResult(Value value) : m_value(value) {}  // NOLINT: a result reads as its value
        UpdateResult(Value value, std::string message) : m_value(value), m_message(std::move(message)) {}

        Value value() const { return m_value; }
        const std::string& message() const { return m_message; }
        // A write that left the data as asked: done, or nothing to change.
        bool success() const { return m_value == OK || m_value == NO_UPDATE; }

        Data::XObjectBase::Ptr created;

    private:
        Value m_value;
        std::string m_message;
    };

    using ServiceCollection = std::vector<Data::ServiceBase::Ptr>;
    using ResourceCollection = std::vector<Data::ResourceBase::Ptr>;

    virtual ~ServiceDataAccessPoint() = default;

    virtual Data::ServiceBase::Ptr getService(const std::string& name) const = 0;
    virtual ServiceCollection getServices() const = 0;
    virtual Data::ResourceBase::Ptr getResource(const std::string& service, const std::string& resource) const = 0;
    virtual ResourceCollection getResources(const std::string& service) const = 0;
    virtual Data::ElementBase::Ptr getElement(Data::XObjectId id) const = 0;
    virtual Data::ElementBase::Ptr getElement(const Poco::URI& uri) const = 0;
    virtual Data::ElementBase::Ptr getElement(const std::string& service, const std::string& resource,
                                              const Poco::UUID& uuid) const = 0;
    virtual Data::ElementBase::Ptr getElement(const std::string& service, const std::string& resource,
                                              const std::string& uuid) const = 0;
    virtual Data::ElementCollection getElements(const std::string& service, const std::string& resource) const = 0;

    virtual UpdateResult insertElement(const Data::ElementBase& obj) = 0;
    virtual UpdateResult insertElement(const Poco::URI& uri, const Poco::JSON::Object::Ptr& obj) = 0;
    virtual UpdateResult insertElement(const std::string& service, const std::string& resource,
                                       const Poco::JSON::Object::Ptr& obj) = 0;

    virtual UpdateResult updateElement(const Data::ElementBase& obj) = 0;
    virtual UpdateResult updateElement(Data::XObjectId id, const Poco::JSON::Object::Ptr& values) = 0;
    // Forwards the URI's service, resource and element names unchanged.
    virtual UpdateResult updateElement(const Poco::URI& uri, const Poco::JSON::Object::Ptr& values);
    virtual UpdateResult updateElement(const std::string& service, const std::string& resource,
                                       const Poco::UUID& uuid, const Poco::JSON::Object::Ptr& values);
    virtual UpdateResult updateElement(const std::string& service, const std::string& resource,
                                       const std::string& uuid, const Poco::JSON::Object::Ptr& values) = 0;

    virtual UpdateResult deleteElement(const Data::ElementBase& obj) = 0;
    // These look the element up first: NOT_FOUND without it; a text that is
    // no UUID is PROCESSING_ERROR.
    virtual UpdateResult deleteElement(Data::XObjectId id);
    virtual UpdateResult deleteElement(const Poco::URI& uri);
    virtual UpdateResult deleteElement(const std::string& service, const std::string& resource, const Poco::UUID& uuid);
    virtual UpdateResult deleteElement(const std::string& service, const std::string& resource,
                                       const std::string& uuid);

protected:
    UpdateResult deleteFound(const Data::ElementBase::Ptr& element);
};

}  // namespace Service

using UpdateResult = Service::ServiceDataAccessPoint::UpdateResult;

}  // namespace Wexa

#endif
