#ifndef SFW_REST_COMMAND_RESPONSEOBJECT_H
#define SFW_REST_COMMAND_RESPONSEOBJECT_H

// The envelope with its payload: "data" (object or array), "paging",
// "timestamp" (milliseconds of the framework clock) and free members.
// Copying a ResponseObject copies its members (values shared).

#include "sfw/rest/Command/StatusObject.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/SharedPtr.h>

#include <ostream>

namespace Wexa {
namespace Command {

class ResponseObject : public StatusObject {
public:
    using Ptr = Poco::SharedPtr<ResponseObject>;

    static const JsonFieldName FIELD_DATA;
    static const JsonFieldName FIELD_TIMESTAMP;
    static const JsonFieldName FIELD_SERVICE;
    static const JsonFieldName FIELD_PAGING;
    static const JsonFieldName FIELD_PAGING_OFFSET_ID;
    static const JsonFieldName FIELD_PAGING_OFFSET;
    static const JsonFieldName FIELD_PAGING_LIMIT;
    static const JsonFieldName FIELD_PAGING_TOTAL;
    static const JsonFieldName FIELD_PAGING_TOTAL_PAGES;
    static const JsonFieldName FIELD_PAGING_PREVIOUS;
    static const JsonFieldName FIELD_PAGING_NEXT;

    ResponseObject() = default;
    ResponseObject(int code, const std::string& message);
    explicit ResponseObject(const Poco::JSON::Array::Ptr& data);
    explicit ResponseObject(const Poco::JSON::Object::Ptr& data);
    ResponseObject(const ResponseObject& other);
    ResponseObject& operator=(const ResponseObject& other);
    ~ResponseObject() override = default;

    void setData(const Poco::JSON::Array::Ptr& data);
    // An object that holds "data" is taken as an envelope: its payload is
    // taken over, not the object.
    void setData(const Poco::JSON::Object::Ptr& data);
    bool hasData() const;
    Poco::JSON::Array::Ptr getDataAsJsonArray() const;
    Poco::JSON::Object::Ptr getDataAsJsonObject() const;

    void setPaging(const Poco::JSON::Object::Ptr& paging);
    Poco::JSON::Object::Ptr getPaging() const;

    void setTimeStamp();
    void setCustomField(const std::string& key, const Poco::Dynamic::Var& value);

    // Takes over the members; a fresh "timestamp" when they bring none.
    void copyObject(const Poco::JSON::Object* source);
    void copyObject(const ResponseObject* source);

protected:
    void copy(const ResponseObject& source);
    void copy(const Poco::JSON::Object* source);
};

std::ostream& operator<<(std::ostream& out, const ResponseObject& response);
std::ostream& operator<<(std::ostream& out, const ResponseObject* response);

}  // namespace Command
}  // namespace Wexa

#endif
