/*
 * Reads a stored object through the JSON accessor and turns its values into a map of typed
 * attributes, keyed by attribute name. Both lookups, by row id and by UUID, end in the same
 * conversion. A null map means that the object could not be read, while an empty map means that it
 * was read but held no value that could be converted.
 */
#include "sfw/db/Mapping/DataHandler/ServiceDataHandlerInputBaseImplDBData.h"

#include "sfw/db/JSONDataCache/DBData/WexaDataConverter.h"

#include <Poco/Exception.h>

#include <memory>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

namespace input_handler {

// Null values and values without a converted form are skipped, so one bad value does not cost the
// caller the others. Only Poco exceptions are caught; any other kind leaves the function.
AttributeMapPtr typedAttributes(const DBData::XObject& object, XObjectId rowId)
{
    AttributeMapPtr map(new AttributeMap);
    for (const auto& value : object.getAttributeValues()) {
        if (!value) {
            continue;
        }
        Data::AttributeBase* converted = nullptr;
        try {
            converted = DBData::WexaDataConverter::createAttribute(rowId, *value);
        } catch (const Poco::Exception&) {
            converted = nullptr; // a value the REST model cannot hold is left out
        }
        if (converted == nullptr) {
            continue;
        }
        Data::AttributeBase::Ptr typed(converted);
        map->emplace(value->getName(), typed); // the first of a name wins
    }
    return map;
}

} // namespace input_handler

ServiceDataHandlerInputBaseImplDBData::ServiceDataHandlerInputBaseImplDBData(
    MappingServiceJSONDataCache* cache, Service::SubscriptionTrigger* changeListener)
    : m_JSONAccessor(cache, changeListener)
{}

ServiceDataHandlerInputBaseImplDBData::~ServiceDataHandlerInputBaseImplDBData() = default;

AttributeMapPtr ServiceDataHandlerInputBaseImplDBData::getAttributesToUpdateFromDB(XObjectId xObjectId)
{
    DBData::XObject object(nullptr);
    // Only ErrorOnUpdate counts as a failed read; every other result goes on to the conversion.
    if (m_JSONAccessor.selectXObject(xObjectId, object) == OperationResult::ErrorOnUpdate) {
        return AttributeMapPtr();
    }
    return input_handler::typedAttributes(object, xObjectId);
}

AttributeMapPtr ServiceDataHandlerInputBaseImplDBData::getAttributesToUpdateFromDB(const std::string& serviceName,
                                                                                   const std::string& resourceName,
                                                                                   const std::string& uuid)
{
    DBData::XObject object(nullptr);
    if (!m_JSONAccessor.selectXObject(serviceName, resourceName, uuid, object)) {
        return AttributeMapPtr();
    }
    // The caller knows only the UUID here, so the row id for the attributes comes from the object
    // just read.
    return input_handler::typedAttributes(object, object.getDBID());
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
