#include "sfw/service/DataAccess/QueryResponse.h"

#include <Poco/Exception.h>

#include <array>

namespace Wexa {
namespace Command {

namespace {

struct ResultEntry {
    Poco::Net::HTTPResponse::HTTPStatus status;
    const char* message;
};

const std::array<ResultEntry, 5> resultTable = {{
    {Poco::Net::HTTPResponse::HTTP_OK, ""},
    {Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "not_found"},
    {Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "invalid_request"},
    {Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "processing_error"},
    {Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "forbidden"},
}};

template <typename Ptr>
Ptr extractAs(const Poco::Dynamic::Var& payload)
{
    if (payload.isEmpty()) {
        throw Poco::InvalidAccessException("Can not extract empty value.");
    }
    return payload.extract<Ptr>();
}

}  // namespace

QueryResponse::QueryResponse(Type type, Poco::Dynamic::Var value, const QueryResult& result)
    : m_type(type), m_result(result), m_payload(std::move(value))
{
}

QueryResponse::QueryResponse(const QueryResult& result, const std::string& errorMsg)
    : m_type(RESPONSE_OBJ), m_result(result)
{
    ResponseObject::Ptr response = new ResponseObject();
    if (result != OK) {
        response->setErrorStatus(convertResultToHttpStatus(result), errorMsg.empty() ? defaultMessage(result) : errorMsg);
    }
    m_payload = response;
}

void QueryResponse::setValue(Type type, Poco::Dynamic::Var value)
{
    m_type = type;
    m_payload = std::move(value);
}

std::string QueryResponse::getText() const
{
    if (m_type != TEXT) {
        return {};
    }
    return m_payload.convert<std::string>();
}

Poco::JSON::Object::Ptr QueryResponse::getJsonObj() const
{
    return m_type == JSON_OBJ ? extractAs<Poco::JSON::Object::Ptr>(m_payload) : Poco::JSON::Object::Ptr();
}

Poco::JSON::Array::Ptr QueryResponse::getJsonArray() const
{
    return m_type == JSON_ARRAY ? extractAs<Poco::JSON::Array::Ptr>(m_payload) : Poco::JSON::Array::Ptr();
}

ResponseObject::Ptr QueryResponse::getResponseObject() const
{
    return m_type == RESPONSE_OBJ ? extractAs<ResponseObject::Ptr>(m_payload) : ResponseObject::Ptr();
}

Poco::Net::HTTPResponse::HTTPStatus QueryResponse::convertResultToHttpStatus(QueryResult result)
{
    const auto index = static_cast<uint32_t>(result);
    return index < resultTable.size() ? resultTable[index].status : Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
}

std::string QueryResponse::defaultMessage(QueryResult result)
{
    const auto index = static_cast<uint32_t>(result);
    return index < resultTable.size() ? resultTable[index].message : "";
}

}  // namespace Command
}  // namespace Wexa
