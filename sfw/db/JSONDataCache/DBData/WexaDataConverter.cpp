/*
 * Converts cached objects and their attribute values into the typed classes of Wexa::Data.
 * createXObjectGeneric walks an object's values and calls createAttribute, which picks the target
 * class by attribute type and name and reads the stored value through extractValue. An embedded
 * object leads from extractValue back into createXObjectGeneric, with a depth counter passed along
 * the whole way to bound the recursion. A single value that cannot be converted comes back from
 * createAttribute as null, and createXObjectGeneric turns that into an exception for the whole
 * object.
 */
#include "sfw/db/JSONDataCache/DBData/WexaDataConverter.h"

#include "DbLog.h"
#include "NumberText.h"

#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Wexa {
namespace DBData {

namespace {

// A stored value as a number: the exact type as it is, a text read as a
// whole number, anything else by Poco's conversion (with its range checks).
template <class N>
N convertedNumber(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty()) {
        throw Poco::InvalidAccessException("Can not convert empty value.");
    }
    N result{};
    // A value already of type N is taken over without a conversion.
    if (value.type() == typeid(N)) {
        result = value.extract<N>();
    } else if (value.isString()) {
        const std::string text = value.convert<std::string>();
        bool parsed = false;
        if constexpr (std::is_same_v<N, Poco::Int64>) {
            parsed = sfw_db::parseInt64(text, result);
        } else if constexpr (std::is_same_v<N, Poco::UInt64>) {
            parsed = sfw_db::parseUInt64(text, result);
        } else {
            parsed = sfw_db::parseDouble(text, result);
        }
        if (!parsed) {
            throw Poco::SyntaxException("no number", text);
        }
    } else {
        result = value.convert<N>();
    }
    if constexpr (std::is_floating_point_v<N>) {
        // Concerns stored floating-point values, which can be NaN or infinite; parseDouble has
        // already refused such texts.
        if (!std::isfinite(result)) {
            throw Poco::InvalidArgumentException("no finite number");
        }
    }
    return result;
}

// Takes no other type than std::string: extract throws where convert would turn, say, a number
// into text.
const std::string& exactText(const Poco::Dynamic::Var& value)
{
    return value.extract<std::string>();
}

}  // namespace

// Plain strings go through convert, so a stored number becomes its text, while UUIDs and URIs must
// be stored as strings. The depth is unused here; it matters to the XObjectGeneric specialization.
template <class N>
N WexaDataConverter::extractValue(const Poco::Dynamic::Var& value, int)
{
    if constexpr (std::is_same_v<N, std::string>) {
        return value.convert<N>();
    } else if constexpr (std::is_same_v<N, bool>) {
        // convertToBoolean changes the Var it is given, so it works on a copy and the stored value
        // keeps its type.
        Poco::Dynamic::Var copy = value;
        Attribute::convertToBoolean(copy);
        return copy.extract<bool>();
    } else if constexpr (std::is_same_v<N, Poco::UUID>) {
        return Poco::UUID(exactText(value));
    } else if constexpr (std::is_same_v<N, Poco::URI>) {
        return Poco::URI(exactText(value));
    } else {
        return convertedNumber<N>(value);
    }
}

// An object value is either an embedded object, converted in full one level deeper, or a
// reference, from which a stub with name, UUID and URI is made.
template <>
Wexa::Data::XObjectGeneric WexaDataConverter::extractValue<Wexa::Data::XObjectGeneric>(const Poco::Dynamic::Var& value, int depth)
{
    if (value.isEmpty()) {
        throw Poco::InvalidArgumentException("Unable to create XObject from empty object reference");
    }
    if (value.type() == typeid(XObject::Ptr)) {
        const XObject::Ptr& embedded = value.extract<XObject::Ptr>();
        if (embedded.isNull()) {
            throw Poco::NullPointerException("Invalid value for object reference");
        }
        return createXObjectGeneric(*embedded, depth + 1);
    }
    // convertToObjectRef leaves a Poco::URI in the copy. `value` keeps its original type, which
    // the JSON test below relies on to find a name.
    Poco::Dynamic::Var copy = value;
    Attribute::convertToObjectRef(copy);
    const Poco::URI uri = copy.extract<Poco::URI>();
    const Wexa::Command::UrlPath path(uri);
    std::string name;
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        const Poco::JSON::Object::Ptr& json = value.extract<Poco::JSON::Object::Ptr>();
        if (json.isNull()) {
            throw Poco::NullPointerException("Invalid value for object reference");
        }
        if (json->has("name")) {
            name = json->get("name").convert<std::string>();
        }
    }
    // The path's element part has to be a UUID, or the UUID constructor throws. The last argument
    // is where createXObjectGeneric passes the database id; a reference brings none, so it is -1.
    return Wexa::Data::XObjectGeneric(name, Poco::UUID(path.getElement()), uri, -1);
}

// Builds the attribute for one target class T. The result is a raw pointer from new that the
// caller must take over, or null for an empty value, a missing definition or a single value that
// fails to convert. For arrays a failing element throws instead.
template <class T>
Wexa::Data::AttributeBase* WexaDataConverter::createAttribute(Wexa::Data::XObjectId objId, const AttributeValue& value, int depth)
{
    using N = typename T::value_type;
    const Poco::Dynamic::Var& stored = value.getValue();
    if (stored.isEmpty() || value.getAttribute().isNull()) {
        return nullptr;
    }
    const std::string& name = value.getName();
    if (value.isArray()) {
        const GenericVectorPtr& source = stored.extract<GenericVectorPtr>();
        // A null vector gives no attribute, whereas an empty vector gives an attribute with an
        // empty array.
        if (source.isNull()) {
            return nullptr;
        }
        std::vector<T> elements;
        elements.reserve(source->size());
        for (const Poco::Dynamic::Var& element : *source) {
            elements.emplace_back(extractValue<N>(element, depth));
        }
        using ArrayClass = Wexa::Data::AttributeValueArray<T>;
        return new Wexa::Data::Attribute<ArrayClass>(objId, name, ArrayClass(std::move(elements)));
    }
    try {
        return new Wexa::Data::Attribute<T>(objId, name, T(extractValue<N>(stored, depth)));
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

Wexa::Data::AttributeBase* WexaDataConverter::createAttribute(Wexa::Data::XObjectId objId, const AttributeValue& value)
{
    // Depth 0 stands for the object that holds this value, so an object embedded in it is
    // converted at depth 1.
    return createAttribute(objId, value, 0);
}

Wexa::Data::AttributeBase* WexaDataConverter::createAttribute(Wexa::Data::XObjectId objId, const AttributeValue& value, int depth)
{
    if (value.getAttribute().isNull()) {
        return nullptr;
    }
    switch (value.getType()) {
    case AttrType_String:
        // The id and the URI are stored as strings but get typed classes. createXObjectGeneric
        // handles both names itself before it calls this method, so these two branches serve
        // direct callers.
        if (value.getName() == Wexa::Data::XObjectBase::KEY_ID) {
            return createAttribute<Wexa::Data::AttributeValueStringable<Poco::UUID>>(objId, value, depth);
        }
        if (value.getName() == Wexa::Data::XObjectBase::KEY_URI) {
            return createAttribute<Wexa::Data::AttributeValueStringable<Poco::URI>>(objId, value, depth);
        }
        return createAttribute<Wexa::Data::AttributeValueStringable<std::string>>(objId, value, depth);
    case AttrType_Integer:
        return createAttribute<Wexa::Data::AttributeValueInteger>(objId, value, depth);
    case AttrType_Number:
        return createAttribute<Wexa::Data::AttributeValueNumber>(objId, value, depth);
    case AttrType_Boolean:
        return createAttribute<Wexa::Data::AttributeValueBoolean>(objId, value, depth);
    case AttrType_Object:
        return createAttribute<Wexa::Data::AttributeValueObject<Wexa::Data::XObjectGeneric>>(objId, value, depth);
    case AttrType_IntegerUnsigned:
        return createAttribute<Wexa::Data::AttributeValueIntegerUnsigned>(objId, value, depth);
    }
    return nullptr;
}

Wexa::Data::XObjectGeneric WexaDataConverter::createXObjectGeneric(const XObject& object)
{
    return createXObjectGeneric(object, 0);
}

Wexa::Data::XObjectGeneric WexaDataConverter::createXObjectGeneric(const XObject& object, int depth)
{
    // Depth kMaxEmbeddingDepth is still converted and the next level throws. This also ends the
    // recursion when objects embed each other in a circle.
    if (depth > kMaxEmbeddingDepth) {
        throw Poco::DataException("Embedded objects nested deeper than " + std::to_string(kMaxEmbeddingDepth));
    }
    // Name and UUID start from the object itself, and values stored under the reserved names
    // replace them below. The URI starts empty and can come from such a value alone.
    Wexa::Data::XObjectGeneric result(object.getName(), Poco::UUID(object.getUUID()), Poco::URI(), object.getDBID());
    for (const AttributeValuePtr& value : object.getAttributeValues()) {
        // Empty values are skipped before the conversion, because a null result from
        // createAttribute counts as a failure further down.
        if (value.isNull() || value->getAttribute().isNull() || value->getValue().isEmpty()) {
            continue;
        }
        const std::string& name = value->getName();
        if (name == Wexa::Data::XObjectBase::KEY_NAME) {
            result.setName(exactText(value->getValue()));
            continue;
        }
        if (name == Wexa::Data::XObjectBase::KEY_ID) {
            result.setId(Poco::UUID(exactText(value->getValue())));
            continue;
        }
        if (name == Wexa::Data::XObjectBase::KEY_URI) {
            result.setUri(Poco::URI(exactText(value->getValue())));
            continue;
        }
        Wexa::Data::AttributeBase* raw = nullptr;
        try {
            raw = createAttribute(result.id(), *value, depth);
        } catch (const Poco::Exception& e) {
            // The cause is logged here since the exception thrown below names just the attribute.
            // For a single value createAttribute has already swallowed the cause, so no such line
            // appears.
            SFW_DB_ERROR("Failed to convert XObject attribute " + name + ": " + e.displayText());
            raw = nullptr;
        }
        Wexa::Data::AttributeBase::Ptr attribute(raw);
        // The null test comes first, as setAttribute takes the pointer over. One attribute that is
        // null or not accepted fails the whole object, so no partly filled result is returned.
        if (attribute.isNull() || !result.setAttribute(std::move(attribute))) {
            throw Poco::DataException("Failed to convert XObject attribute " + name);
        }
    }
    // Checked after the loop, because id and URI may come in any order. An object without a URI
    // value has an empty path, which cannot contain the id, so it is refused too.
    if (result.getUri().getPath().find(result.getId().toString()) == std::string::npos) {
        throw Poco::DataException("Invalid XObject - URI and UUID mismatch");
    }
    return result;
}

}  // namespace DBData
}  // namespace Wexa
