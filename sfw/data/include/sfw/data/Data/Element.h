#ifndef SFW_DATA_DATA_ELEMENT_H
#define SFW_DATA_DATA_ELEMENT_H

// One data record of a resource: an XObject whose type opens chosen
// properties to changes from outside (isPostAllowed), with optional
// properties and two events. OptionalPropertySet runs on the changing thread
// under the element's write lock; DataChanged runs on the data-change queue
// (DataChangedQueue), in order and never after the element is gone.

#include "sfw/data/Data/DataChangedQueue.h"
#include "sfw/data/Data/OptionalProperty.h"
#include "sfw/data/Data/XObject.h"

#include <Poco/BasicEvent.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {

class AbstractResource;

class IElementDataChangedSource {
public:
    using KeyCollection = std::set<Base::PropertyKey>;

    class DataChangedEventPayload {
    public:
        DataChangedEventPayload(const XObject& element, const Base::PropertyKey& key);
        const Poco::UUID& getSourceElementId() const { return sourceElementId; }
        const KeyCollection& getSourcePropertyKeys() const { return sourcePropertyKeys; }
        void setSourcePropertyKeys(const KeyCollection& keys) { sourcePropertyKeys = keys; }
        void addSourcePropertyKeys(const Base::PropertyKey& key) { sourcePropertyKeys.insert(key); }

        Poco::UUID sourceElementId;
        KeyCollection sourcePropertyKeys;
    };

    class OptionalPropertySetEventPayload {
    public:
        explicit OptionalPropertySetEventPayload(Base::PropertyBase* property) : sourceProperty(property) {}
        Base::PropertyBase* getSourceProperty() const { return sourceProperty; }

        Base::PropertyBase* sourceProperty;
    };

    virtual ~IElementDataChangedSource() = default;

    Poco::BasicEvent<DataChangedEventPayload, Poco::FastMutex> DataChanged;
    Poco::BasicEvent<OptionalPropertySetEventPayload, Poco::FastMutex> OptionalPropertySet;
};

class Element : public XObject, public IElementDataChangedSource {
public:
    using Ptr = Poco::SharedPtr<Element>;
    using ElementQueryResult = std::vector<Ptr>;
    using OptionalPropertyMap = std::map<Base::PropertyKey, OptionalPropertyBase*>;

    // `resource` is the resource the element belongs to: the element's type
    // derives from its type and its URI is the resource's URI, "/", the id.
    // Throws Poco::DataException "Failed to initalise Element!" when the URI
    // cannot be set.
    Element(const std::string& typeName, AbstractResource* resource, const Base::PropertyValueString& name,
            const Base::PropertyValueUuid& id);
    ~Element() override;

    Element& operator=(const Element&) = delete;

    AbstractResource* getResource() const { return m_resource; }

    Poco::JSON::Object::Ptr toJSON(int expand) const override;
    Poco::JSON::Object::Ptr toJSON(const std::vector<std::string>& expandKeys) const;

    virtual bool isGetAllowed() const { return true; }
    virtual bool isPostAllowed(const Base::PropertyKey&) const { return false; }

    OperationResult setProperty(const Base::PropertyKey& key, const std::string& value);
    // Needs the same write access as setProperty.
    OperationResult removeProperty(const Base::PropertyKey& key);
    // All members are checked before anything changes; one DataChanged names
    // every changed key.
    OperationResult updateByJSON(const Poco::JSON::Object::Ptr& json);

protected:
    // For element types that fill themselves with initElementFromJSON.
    Element(const std::string& typeName, AbstractResource* resource);
    Element(const Element& other);

    OperationResult initElementFromJSON(const Poco::JSON::Object::Ptr& json);
    bool setOwnPropertyValueFromString(const std::string& text, OptionalPropertyBase& optional);
    using XObject::setOwnPropertyValueFromString;

    // Ends the delivery of DataChanged and unregisters every property. Element
    // types call it first in their destructor, before their members go; the
    // element's destructor calls it too.
    void releaseElement() noexcept;

    bool checkWriteAccess(const Base::PropertyKey& key) const override;
    void onPropertyUpdate(const Base::PropertyEventPayload& payload) override;
    void onPropertyDestroyed(const Base::PropertyEventPayload& payload) override;

private:
    friend class OptionalPropertyBase;

    bool adjustElementUri();
    bool registerOptionalProperty(OptionalPropertyBase* optional);
    void raiseDataChanged(const DataChangedEventPayload& payload);
    // On the queue's worker, at the payment's place: tells the listeners of
    // the keys a full queue refused and of those that came after them.
    void payOwedChanges();
    OptionalPropertyBase* optionalProperty(const Base::PropertyKey& key) const;

    AbstractResource* m_resource;
    OptionalPropertyMap m_optionalProperties;
    DataChangedGatePtr m_gate;
    std::atomic<bool> m_released{false};
    // Keys of changes the full queue refused and of the changes after them
    // until the payment runs; bounded by the element's properties. The mutex
    // nests the queue's locks.
    Poco::FastMutex m_owedMutex;
    KeyCollection m_owedKeys;
    bool m_owedQueued = false;  // the queue has been asked to pay them
    bool m_quiet = false;  // under the write lock: an update is being applied
};

template <typename P>
void OptionalProperty<P>::initPropertyValue()
{
    m_property.reset(new P(key, &m_parent, m_prototype));
}

}  // namespace Data
}  // namespace Wexa

#endif
