#include "sfw/data/Data/AbstractResource.h"

#include "DataLog.h"
#include "sfw/data/Data/Service.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

namespace Wexa {
namespace Data {

using namespace Base;

const PropertyKey AbstractResource::KEY_DESCRIPTION = "description";

AbstractResource::AbstractResource(Service& service, const std::string& typeName, const std::string& description,
                                   const PropertyValueUuid& id)
    : XObject(Object::Type(typeName, service), PropertyValueString(typeName), id),
      m_service(service),
      m_description(KEY_DESCRIPTION, this, PropertyValueString(description))
{
    init();
}

AbstractResource::AbstractResource(Service& service, const std::string& typeName)
    : XObject(Object::Type(typeName, service)),
      m_service(service),
      m_description(KEY_DESCRIPTION, this, PropertyValueString())
{
    init();
}

AbstractResource::~AbstractResource()
{
    releaseResource();
    raiseDestroyed();
}

void AbstractResource::init()
{
    if (!m_service.registerResource(this)) {
        throw Poco::AssertionViolationException("Failed to register resource " + getName().getValue() +
                                                " to parent service " + m_service.getName().getValue());
    }
}

void AbstractResource::releaseResource() noexcept
{
    if (m_released.exchange(true)) {
        return;
    }
    try {
        if (!m_service.unregisterResource(this)) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to unregister resource " + getName().getValue() +
                                                        " from parent service " + m_service.getName().getValue());
        }
    } catch (...) {
        // A destructor goes on.
    }
}

const PropertyString& AbstractResource::getDescription() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return m_description;
}

std::vector<std::string> AbstractResource::getElementPropertyKeys() const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    return PropertyIndexUser::getPropertyKeys();
}

Poco::JSON::Object::Ptr AbstractResource::toJSON(bool includeData, int expand) const
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveReadLock guard(lock);
    if (expand < 0) {
        return XObject::toJSON(expand);
    }
    Poco::JSON::Object::Ptr json = Object::toJSON(expand);
    if (includeData) {
        json->set("data", getDataAsJSON(expand));
    }
    return json;
}

OperationResult AbstractResource::initResourceFromJSON(const Poco::JSON::Object::Ptr& json)
{
    RecursiveRWLockPtr lock = lockPtr();
    Util::ScopedRecursiveWriteLock guard(lock);
    for (const std::string& key : Object::getPropertyKeys()) {
        PropertyBase* property = getProperty(key);
        if (property == nullptr) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "Failed to initialise resource object from JSON:  property " + key +
                                                        " is not properly registered for Service " +
                                                        getType().identifier());
            return OperationResult(OperationResult::PROCESSING_ERROR, "");
        }
        OperationResult result = initPropertyFromJSON(json, *property);
        if (!result.isSuccess()) {
            SFW_DATA_LOG(Poco::Message::PRIO_ERROR,
                         "Failed to initialise resource object from JSON:  could not initialise property " + key);
            return result;
        }
    }
    return OperationResult(OperationResult::OK, "");
}

void AbstractResource::registerElementEvents(Element& element)
{
    element.OptionalPropertySet += Poco::delegate(this, &AbstractResource::onOptionalPropertyChanged);
    element.DataChanged += Poco::delegate(this, &AbstractResource::onDataChanged);
}

void AbstractResource::unregisterElementEvents(Element& element)
{
    element.OptionalPropertySet -= Poco::delegate(this, &AbstractResource::onOptionalPropertyChanged);
    element.DataChanged -= Poco::delegate(this, &AbstractResource::onDataChanged);
}

void AbstractResource::onOptionalPropertyChanged(IElementDataChangedSource::OptionalPropertySetEventPayload& payload)
{
    const std::string& identifier = getType().identifier();
    SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "Resource " + identifier + " onOptionalPropertyChanged");
    PropertyBase* property = payload.getSourceProperty();
    if (property == nullptr || property->getParent() == nullptr) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING,
                     "Resource " + identifier + " received notification from an invalid optional property");
        return;
    }
    Object* element = property->getParent();
    const Poco::UUID id = element->getIdentification();
    SFW_DATA_LOG(Poco::Message::PRIO_TRACE,
                 "Resource " + identifier + " received notification from element " + id.toString());
    if (!hasElement(id)) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING,
                     "Resource " + identifier + " received notification from unknown element " + id.toString());
        return;
    }
    PropertyIndexBasePtr index = indexFor(property->getKey());
    if (!index.isNull() && index->find(element) != nullptr) {
        return;
    }
    if (!registerPropertyAtIndex(property)) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING,
                     "Resource " + identifier + ": Failed to register new element property " + property->getKey());
    }
}

}  // namespace Data
}  // namespace Wexa
