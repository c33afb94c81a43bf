#ifndef SFW_DB_DBDATA_RESOURCE_H
#define SFW_DB_DBDATA_RESOURCE_H

// A resource of a service: its element type, texts and the endpoints of
// the collection level. Bound to its service for life.

#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/XObjectBase.h"

#include <Poco/SharedPtr.h>

#include <string>

namespace Wexa {
namespace DBData {

class Service;

class Resource : public XObjectBase {
public:
    using Ptr = Poco::SharedPtr<Resource>;

    // The service must outlive the resource.
    explicit Resource(Service& parent);
    Resource(const Resource&) = default;
    ~Resource() override;

    // Copies the definition (identity, element type, texts, endpoints); the
    // resource stays bound to its own service, which is left alone.
    Resource& operator=(const Resource& other);

    const Service& getService() const { return parent; }
    const Element::Ptr& getElement() const { return element; }
    // A null pointer changes nothing; an element type of another resource
    // throws Poco::BugcheckException "Can not add element with different parent".
    void setElement(const Element::Ptr& value);

    const std::string& getDescription() const { return description; }
    void setDescription(const std::string& text) { description = text; }
    void setDescription(std::string&& text) { description = std::move(text); }
    void setDescription(const char* text) { description = text; }
    const std::string& getSpec() const { return spec; }
    void setSpec(const std::string& text) { spec = text; }
    void setSpec(std::string&& text) { spec = std::move(text); }
    void setSpec(const char* text) { spec = text; }
    const EndpointList& getEndpoints() const { return endpoints; }
    void setEndpoints(const EndpointList& list) { endpoints = list; }
    void setEndpoints(EndpointList&& list) { endpoints = std::move(list); }

private:
    Service& parent;
    Element::Ptr element;
    std::string description;
    std::string spec;
    EndpointList endpoints;
};

using ResourcePtr = Resource::Ptr;

}  // namespace DBData
}  // namespace Wexa

#endif
