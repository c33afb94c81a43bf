#include "sfw/db/DataLayer/JSONInputProcessor.h"

#include "DbLog.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <ostream>
#include <typeinfo>

namespace Wexa {
namespace DataLayer {

using DBData::AttributeValue;
using DBData::AttributeValuePtr;
using Mapping::OperationResult;

namespace input_processing {

std::string ctxText(JSONProcessingContext::Enum ctx) { return "(" + std::to_string(static_cast<unsigned>(ctx)) + ")"; }

// The first attribute value of that name, scanning from the front.
AttributeValuePtr findAttributeValue(const DBData::XObject& object, const std::string& name)
{
    for (const AttributeValuePtr& value : object.getAttributeValues()) {
        if (!value) {
            poco_bugcheck_msg("Nullpointer in AttributeValue list");
        }
        if (value->getName() == name) {
            return value;
        }
    }
    return AttributeValuePtr();
}

bool holdsArray(const Poco::Dynamic::Var& value)
{
    return value.type() == typeid(Poco::JSON::Array::Ptr) || value.type() == typeid(Poco::JSON::Array) ||
        value.isArray();
}

struct MemberInput {
    JSONProcessingContext::Enum ctx;
    const std::string& service;
    const std::string& resource;
    const std::string& name;
    const std::string& typeName;
};

std::string failText(const MemberInput& in, const std::string& what)
{
    return "processJSONValues: " + ctxText(in.ctx) + " Failed to update " + what;
}

// The attribute check lets a reference value through unconverted when the
// attribute has no constraint; one that names no element would only fail
// later, when it is compared or written. It has to be a reference now.
bool takesReference(const AttributeValue& target, const Poco::Dynamic::Var& value)
{
    if (target.getType() != DBData::AttrType_Object) {
        return true;
    }
    try {
        Poco::Dynamic::Var probe = value;
        DBData::Attribute::convertToObjectRef(probe);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool convertsToAnyValue(const AttributeValue& target, Poco::Dynamic::Var& value)
{
    return target.convertAndCheckValue(value) && takesReference(target, value);
}

enum class Append { added, repeated, invalid };

// Vehicle data repeats the same value on every cycle: a value the stored
// array already holds is not appended again, so the array stays bounded by
// the number of distinct values.
Append appendOnce(AttributeValue& target, const Poco::Dynamic::Var& value)
{
    if (!takesReference(target, value) || !target.appendArrayValue(value, true)) {
        return Append::invalid;
    }
    AttributeValue::ValueArrayPtr stored = target.getValue().extract<AttributeValue::ValueArrayPtr>();
    AttributeValue::ValueArray& list = *stored;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (AttributeValue::compareValues(target.getType(), list[i], list.back()) == Util::CompareResult::EQUAL) {
            list.pop_back();
            return Append::repeated;
        }
    }
    return Append::added;
}

} // namespace input_processing

JSONInputProcessor::~JSONInputProcessor() = default;

bool JSONInputProcessor::resolveObjectRef(Poco::Dynamic::Var& value)
{
    if (value.type() != typeid(Poco::Int64)) {
        return true;
    }
    const DBData::XObject::Ptr object = resolveObjectReferenceByDbId(value.extract<Poco::Int64>());
    if (!object) {
        return false;
    }
    value = object;
    return true;
}

OperationResult::Enum JSONInputProcessor::processJSONValues(JSONProcessingContext::Enum ctx,
                                                            const std::string& servicename,
                                                            const std::string& resourcename, DBData::XObject& xObject,
                                                            const Poco::JSON::Object* pObj)
{
    JSONProcessingData data;
    data.pObj = pObj;
    return processJSONValues(ctx, servicename, resourcename, xObject, data);
}

OperationResult::Enum JSONInputProcessor::processJSONValues(JSONProcessingContext::Enum ctx,
                                                            const std::string& servicename,
                                                            const std::string& resourcename, DBData::XObject& xObject,
                                                            JSONProcessingData& processingData)
{
    if (xObject.getId().isEmpty() || xObject.getDBID() == DBData::INVALID_DBID || !xObject.getElement()) {
        SFW_DB_ERROR(input_processing::ctxText(ctx) + " Incomplete xobject used for extraction");
        return OperationResult::ErrorOnUpdate;
    }
    if (processingData.pObj == nullptr) {
        SFW_DB_ERROR("No JSON-Object provided.");
        return OperationResult::ErrorOnUpdate;
    }
    const std::string typeName = servicename + "." + resourcename + "." + xObject.getElement()->getName();
    const bool ipc = ctx == JSONProcessingContext::InputContext_IPC;
    // What a member holds is a client's (a request) or the host's bus data
    // (IPC): a refusal of it is answered with the result, and the sender
    // sends as often as it likes, so it is a debug line.
    Poco::SharedPtr<JSONExtractionMap_t> changed(new JSONExtractionMap_t);

    // The object's own name map iterates in byte order of the names.
    for (const auto& member : *processingData.pObj) {
        const std::string& name = member.first;
        const Poco::Dynamic::Var& input = member.second;
        const input_processing::MemberInput in{ctx, servicename, resourcename, name, typeName};
        const std::string where = name + " (" + typeName + ")";
        if (name == "id" || name == "uri") {
            // The store's own identity of the object: never an input.
            SFW_DB_DEBUG("processJSONValues: " + input_processing::ctxText(ctx) + " ignores the identity member " +
                         where);
            continue;
        }

        AttributeValuePtr target = input_processing::findAttributeValue(xObject, name);
        if (!target) {
            SFW_DB_DEBUG("processJSONValues: " + input_processing::ctxText(ctx) + " Could not find attribute " + name +
                         " for element type " + typeName);
            return OperationResult::ErrorOnUpdate;
        }

        if (input.isEmpty()) {
            if (!ipc) {
                SFW_DB_DEBUG(input_processing::failText(in, "attribute " + where + " with null value"));
                return OperationResult::ErrorOnUpdate;
            }
            if (!target->hasValue()) {
                SFW_DB_TRACE("processJSONValues Skip removal of attribute value " + where +
                             " because it's already empty.");
                continue;
            }
            target->clear();
            (*changed)[name] = target;
            continue;
        }

        const bool resolve = ipc && target->getType() == DBData::AttrType_Object;
        Poco::Dynamic::Var newValue;
        bool emptyList = false;

        // A value the attribute's conversion or comparison cannot handle is
        // a rejected member, never an exception out of the processor.
        try {
            if (!input_processing::holdsArray(input)) {
                newValue = input;
                if (resolve && !resolveObjectRef(newValue)) {
                    SFW_DB_DEBUG("processJSONValues: Failed to resolve provided object reference!");
                    return OperationResult::ErrorOnUpdate;
                }
                if (target->isArray()) {
                    if (!ipc) {
                        SFW_DB_DEBUG(input_processing::failText(in, "attribute " + where + " with non-array value"));
                        return OperationResult::ErrorOnUpdate;
                    }
                    const input_processing::Append appended = input_processing::appendOnce(*target, newValue);
                    if (appended == input_processing::Append::invalid) {
                        SFW_DB_DEBUG("processJSONValues: " + input_processing::ctxText(ctx) +
                                     " Failed to append to attribute " + where + " an invalid value");
                        return OperationResult::ErrorOnUpdate;
                    }
                    if (appended == input_processing::Append::repeated) {
                        SFW_DB_TRACE("processJSONValuesNo value change. Skip update of attribute value " + where + ".");
                        continue;
                    }
                    (*changed)[name] = target;
                    continue;
                }
                if (!input_processing::convertsToAnyValue(*target, newValue)) {
                    SFW_DB_DEBUG(input_processing::failText(in, "attribute " + where + " with invalid value"));
                    return OperationResult::ErrorOnUpdate;
                }
            } else {
                if (!target->isArray()) {
                    SFW_DB_DEBUG(input_processing::failText(in, "non-array attribute " + where + " with array value"));
                    return OperationResult::ErrorOnUpdate;
                }
                if (input.type() != typeid(Poco::JSON::Array::Ptr)) {
                    SFW_DB_DEBUG("processJSONValues: " + input_processing::ctxText(ctx) +
                                 " Unable to handle array-format of new value for attribute " + where);
                    return OperationResult::ErrorOnUpdate;
                }
                const Poco::JSON::Array::Ptr elements = input.extract<Poco::JSON::Array::Ptr>();
                AttributeValue::ValueArrayPtr list(new AttributeValue::ValueArray);
                if (elements) {
                    list->reserve(elements->size());
                    for (unsigned i = 0; i < elements->size(); ++i) {
                        Poco::Dynamic::Var element = elements->get(i);
                        if (element.isEmpty()) {
                            SFW_DB_DEBUG("processJSONValues: Ignore empty array values.");
                            continue;
                        }
                        if (resolve && !resolveObjectRef(element)) {
                            SFW_DB_DEBUG(
                                input_processing::failText(in, "attribute " + where + " unknown object reference"));
                            return OperationResult::ErrorOnUpdate;
                        }
                        if (!input_processing::convertsToAnyValue(*target, element)) {
                            SFW_DB_DEBUG(
                                input_processing::failText(in, "array-attribute " + where + " with invalid value"));
                            return OperationResult::ErrorOnUpdate;
                        }
                        list->push_back(element);
                    }
                }
                emptyList = list->empty();
                newValue = list;
            }

            if (target->hasValue() ? target->compareValue(newValue) == Util::CompareResult::EQUAL : emptyList) {
                SFW_DB_TRACE("processJSONValuesNo value change. Skip update of attribute value " + where + ".");
                continue;
            }
        } catch (const Poco::Exception& e) {
            SFW_DB_DEBUG(servicename + "." + resourcename + "." + name + " - Caught exception: " + e.displayText());
            return OperationResult::ErrorOnUpdate;
        }
        target->setValue(newValue, false);
        (*changed)[name] = target;
    }

    if (changed->empty()) {
        SFW_DB_TRACE(input_processing::ctxText(ctx) + " Update attribute values failed. No changes detected.");
        return OperationResult::ObjectUnchanged;
    }
    processingData.pExtractionMap = changed;
    const OperationResult::Enum result =
        processAttributeValues(ctx, servicename, resourcename, xObject, processingData);
    if (result == OperationResult::ErrorOnUpdate) {
        SFW_DB_DEBUG(input_processing::ctxText(ctx) + " Update of " + std::to_string(changed->size()) +
                     " attribute values failed.");
    }
    return result;
}

} // namespace DataLayer
} // namespace Wexa

namespace Wexa {
namespace Mapping {

std::ostream& operator<<(std::ostream& out, OperationResult::Enum value)
{
    switch (value) {
    case OperationResult::ErrorOnUpdate:
        return out << "ErrorOnUpdate";
    case OperationResult::ServiceErrorOnUpdate:
        return out << "ServiceErrorOnUpdate";
    case OperationResult::ObjectUpdated:
        return out << "ObjectUpdated";
    case OperationResult::ObjectCreated:
        return out << "ObjectCreated";
    case OperationResult::ObjectUnchanged:
        return out << "ObjectUnchanged";
    case OperationResult::ObjectProcessed:
        return out << "ObjectProcessed";
    }
    return out << "Unknown";
}

} // namespace Mapping
} // namespace Wexa
