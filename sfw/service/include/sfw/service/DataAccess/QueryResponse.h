#ifndef SFW_SERVICE_DATAACCESS_QUERYRESPONSE_H
#define SFW_SERVICE_DATAACCESS_QUERYRESPONSE_H

// The outcome of a data query with its payload: text, a JSON object, a JSON
// array or a whole response object. The readers answer the payload only for
// the kind it was stored as.

#include "sfw/rest/Command/ResponseObject.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPResponse.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Command {

enum QueryResult : int32_t {
    OK = 0,
    NOT_FOUND = 1,
    INVALID_REQUEST = 2,
    PROCESSING_ERROR = 3,
    FORBIDDEN = 4
};

class QueryResponse {
public:
    enum Type : uint32_t {
        TEXT = 0,
        JSON_OBJ = 1,
        JSON_ARRAY = 2,
        RESPONSE_OBJ = 3
    };

    QueryResponse() = default;
    QueryResponse(Type type, Poco::Dynamic::Var value, const QueryResult& result);
    // The error form: a response object, with "code" and "message" unless
    // the result is OK (an empty message takes the result's default).
    QueryResponse(const QueryResult& result, const std::string& errorMsg);

    void setValue(Type type, Poco::Dynamic::Var value);
    Type getType() const { return m_type; }
    const Poco::Dynamic::Var& getValue() const { return m_payload; }
    QueryResult getOperationResult() const { return m_result; }
    void setOperationResult(const QueryResult& result) { m_result = result; }

    // Empty for another kind; an empty payload of the own kind throws
    // Poco::InvalidAccessException, one of another held type
    // Poco::BadCastException.
    std::string getText() const;
    Poco::JSON::Object::Ptr getJsonObj() const;
    Poco::JSON::Array::Ptr getJsonArray() const;
    ResponseObject::Ptr getResponseObject() const;

    Poco::Net::HTTPResponse::HTTPStatus getHttpStatus() const { return convertResultToHttpStatus(m_result); }
    static Poco::Net::HTTPResponse::HTTPStatus convertResultToHttpStatus(QueryResult result);
    // The message of a result without one of its own; empty for OK and
    // unknown values.
    static std::string defaultMessage(QueryResult result);

private:
    Type m_type = TEXT;
    QueryResult m_result = OK;
    Poco::Dynamic::Var m_payload;
};

}  // namespace Command
}  // namespace Wexa

#endif
