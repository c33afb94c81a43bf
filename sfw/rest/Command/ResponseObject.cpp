/*
 * Builds and reads the JSON envelope of a response: payload, timestamp, optional paging and custom
 * fields. Everything lives as members of the one JSON object provided by the base class, so
 * setters, getters, copying and output all work on that object. Setting a payload also renews the
 * timestamp.
 */
#include "sfw/rest/Command/ResponseObject.h"

#include "JsonText.h"

#include "sfw/util/Time/Timestamp.h"

#include <Poco/Exception.h>

#include <vector>

namespace Wexa {
namespace Command {

const ResponseObject::JsonFieldName ResponseObject::FIELD_DATA = "data";
const ResponseObject::JsonFieldName ResponseObject::FIELD_TIMESTAMP = "timestamp";
const ResponseObject::JsonFieldName ResponseObject::FIELD_SERVICE = "service";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING = "paging";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING_OFFSET_ID = "offsetId";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING_OFFSET = "offset";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING_LIMIT = "limit";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING_TOTAL = "total";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING_TOTAL_PAGES = "totalPages";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING_PREVIOUS = "previous";
const ResponseObject::JsonFieldName ResponseObject::FIELD_PAGING_NEXT = "next";

ResponseObject::ResponseObject(int code, const std::string& message) : StatusObject(code, message) {}

ResponseObject::ResponseObject(const Poco::JSON::Array::Ptr& data)
{
    // Needed although setData() stamps as well, because that method returns early on null. An
    // envelope built from null data thus has a timestamp but no data member.
    setTimeStamp();
    setData(data);
}

ResponseObject::ResponseObject(const Poco::JSON::Object::Ptr& data)
{
    setTimeStamp();
    setData(data);
}

// The base is default-constructed rather than copied, and the members are then carried over one by
// one. Nested arrays and objects are held by pointer and stay shared between the two envelopes.
ResponseObject::ResponseObject(const ResponseObject& other) : StatusObject()
{
    copy(other);
}

ResponseObject& ResponseObject::operator=(const ResponseObject& other)
{
    if (this != &other) {
        copy(other);
    }
    return *this;
}

void ResponseObject::setData(const Poco::JSON::Array::Ptr& data)
{
    // Null does not erase anything: earlier data and its timestamp remain.
    if (!data) {
        return;
    }
    JSONObject->set(FIELD_DATA, data);
    setTimeStamp();
}

void ResponseObject::setData(const Poco::JSON::Object::Ptr& data)
{
    if (!data) {
        return;
    }
    // Data that is itself wrapped gets unwrapped, so {"data": [1, 2]} is stored as [1, 2] and not
    // nested twice. Other members beside the inner data are not taken over.
    if (data->has(FIELD_DATA)) {
        JSONObject->set(FIELD_DATA, data->get(FIELD_DATA));
    } else {
        JSONObject->set(FIELD_DATA, data);
    }
    setTimeStamp();
}

bool ResponseObject::hasData() const
{
    return JSONObject->has(FIELD_DATA);
}

// Null if the payload is not an array, so callers must test the pointer before use.
Poco::JSON::Array::Ptr ResponseObject::getDataAsJsonArray() const
{
    return sfw_rest::arrayOf(JSONObject->get(FIELD_DATA));
}

Poco::JSON::Object::Ptr ResponseObject::getDataAsJsonObject() const
{
    return sfw_rest::objectOf(JSONObject->get(FIELD_DATA));
}

void ResponseObject::setPaging(const Poco::JSON::Object::Ptr& paging)
{
    if (paging) {
        JSONObject->set(FIELD_PAGING, paging);
    }
}

Poco::JSON::Object::Ptr ResponseObject::getPaging() const
{
    return sfw_rest::objectOf(JSONObject->get(FIELD_PAGING));
}

void ResponseObject::setTimeStamp()
{
    JSONObject->set(FIELD_TIMESTAMP, static_cast<Poco::Int64>(Timestamp::createTimestamp().asMilliseconds()));
}

// The key is not checked against the fixed names: using "data" or "timestamp" replaces that
// member.
void ResponseObject::setCustomField(const std::string& key, const Poco::Dynamic::Var& value)
{
    JSONObject->set(key, value);
}

// Replaces all members instead of merging them. A timestamp in the source is kept, and a new one
// is set only if there is none.
void ResponseObject::copyObject(const Poco::JSON::Object* source)
{
    if (source == nullptr) {
        throw Poco::NullPointerException("Invalid response object");
    }
    copy(source);
    if (!JSONObject->has(FIELD_TIMESTAMP)) {
        setTimeStamp();
    }
}

void ResponseObject::copyObject(const ResponseObject* source)
{
    if (source == nullptr) {
        throw Poco::NullPointerException("Invalid response object");
    }
    copyObject(source->getObject().get());
}

void ResponseObject::copy(const ResponseObject& source)
{
    copy(source.getObject().get());
}

// The source must not be null, since it is dereferenced at once. The public copyObject() methods
// check this beforehand.
void ResponseObject::copy(const Poco::JSON::Object* source)
{
    // Read before clearing: the source may be this envelope itself.
    std::vector<std::pair<std::string, Poco::Dynamic::Var>> members(source->begin(), source->end());
    JSONObject->clear();
    for (const auto& member : members) {
        JSONObject->set(member.first, member.second);
    }
}

std::ostream& operator<<(std::ostream& out, const ResponseObject& response)
{
    // An indent of 0 writes the JSON compactly, without line breaks.
    response.getObject()->stringify(out, 0, -1);
    return out;
}

// Without this overload, streaming a pointer would print its address.
std::ostream& operator<<(std::ostream& out, const ResponseObject* response)
{
    if (response == nullptr) {
        throw Poco::NullPointerException("Invalid response object");
    }
    return out << *response;
}

}  // namespace Command
}  // namespace Wexa
