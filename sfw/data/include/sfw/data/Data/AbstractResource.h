#ifndef SFW_DATA_DATA_ABSTRACTRESOURCE_H
#define SFW_DATA_DATA_ABSTRACTRESOURCE_H

// The base of every resource: a named collection of elements of one kind
// below its service. It registers at its service for its whole life,
// carries a description, initialises its own properties from JSON, renders
// itself and optionally its data, and keeps property indexes over its
// elements' properties. The element store and the element operations belong
// to the concrete resource.
//
// A concrete resource calls releaseResource() first in its destructor,
// before its store goes: from then on the service and its resolver no
// longer reach it.

#include "sfw/data/Data/Base/PropertyIndexUser.h"
#include "sfw/data/Data/Element.h"
#include "sfw/data/Data/IContainerObject.h"
#include "sfw/data/Data/OperationResult.h"
#include "sfw/data/Data/XObject.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/UUID.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {

class Service;

using ElementQueryResult = Element::ElementQueryResult;

class AbstractResource : public XObject, public Base::PropertyIndexUser, public IContainerObject {
public:
    static const Base::PropertyKey KEY_DESCRIPTION;

    // The name is the type name and the uri the service's path, its name,
    // "/" and the id. Throws Poco::AssertionViolationException when the
    // service refuses the name.
    AbstractResource(Service& service, const std::string& typeName, const std::string& description,
                     const Base::PropertyValueUuid& id);
    // Name and description "<undefined>", a random id, an empty uri.
    AbstractResource(Service& service, const std::string& typeName);
    ~AbstractResource() override;

    AbstractResource(const AbstractResource&) = delete;
    AbstractResource& operator=(const AbstractResource&) = delete;

    Service& getService() const { return m_service; }
    const Base::PropertyString& getDescription() const;
    std::vector<std::string> getElementPropertyKeys() const;

    virtual size_t size() const = 0;
    virtual void clear() = 0;
    virtual OperationResult addElement(const Poco::JSON::Object::Ptr& json) = 0;
    virtual bool hasElement(const Poco::UUID& id) const = 0;
    // The resource keeps a found element alive until it removes it.
    virtual OperationResult getElement(const Poco::UUID& id, Element::Ptr& element) const = 0;
    // From `offset` on, `count` elements; -1 means all.
    virtual OperationResult getElements(ElementQueryResult& elements, int offset, int count) const = 0;
    virtual OperationResult removeElement(const Poco::UUID& id) = 0;
    virtual OperationResult findElements(const Base::PropertyIndexQuery& query, ElementQueryResult& elements) const = 0;

    virtual bool isGetAllowed() const { return true; }
    virtual bool isPostAllowed() const { return true; }
    virtual bool isPostAllowed(const Base::PropertyKey&) const { return isPostAllowed(); }
    virtual bool isDeleteAllowed() const { return false; }

    Poco::JSON::Object::Ptr toJSON(int expand) const override { return toJSON(false, expand); }
    virtual Poco::JSON::Object::Ptr toJSON(bool includeData, int expand) const;

    using IContainerObject::getDataAsJSON;
    virtual Poco::JSON::Array::Ptr getDataAsJSON(const std::vector<std::string>& fields) const = 0;
    virtual OperationResult updateElementFromJSON(const Poco::UUID& id, const Poco::JSON::Object::Ptr& json) = 0;

protected:
    friend class Service;

    virtual OperationResult initResourceFromJSON(const Poco::JSON::Object::Ptr& json);
    virtual OperationResult initResourceDataFromJSON(const Poco::JSON::Array::Ptr& data) = 0;
    virtual const std::set<Base::PropertyKey>& getRequiredProperties() const = 0;
    virtual void onElementDataChanged(const IElementDataChangedSource::DataChangedEventPayload& payload) = 0;

    // For each element the concrete resource takes in and lets go.
    void registerElementEvents(Element& element);
    void unregisterElementEvents(Element& element);
    void onOptionalPropertyChanged(IElementDataChangedSource::OptionalPropertySetEventPayload& payload);

    // Leaves the service (once); the destructor calls it too.
    void releaseResource() noexcept;

private:
    void init();
    void onDataChanged(IElementDataChangedSource::DataChangedEventPayload& payload) { onElementDataChanged(payload); }

    Service& m_service;
    Base::PropertyString m_description;
    std::atomic<bool> m_released{false};
};

}  // namespace Data
}  // namespace Wexa

#endif
