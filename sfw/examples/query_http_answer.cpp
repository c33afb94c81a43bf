#include "query_http_answer.h"

#include "sfw/service/DataAccess/QueryResponse.h"

#include <Poco/JSON/Stringifier.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <sstream>
#include <string>

namespace sfw_example {

namespace {

using Wexa::Command::QueryResponse;

// The body and its media type; a payload of the wrong kind (which the
// query never makes) is rendered as JSON null rather than thrown.
std::string body_of(const QueryResponse& answer, std::string& media_type)
{
    std::ostringstream out;
    media_type = "application/json";
    switch (answer.getType()) {
    case QueryResponse::TEXT:
        media_type = "text/plain; charset=utf-8";
        return answer.getText();
    case QueryResponse::JSON_OBJ:
    case QueryResponse::JSON_ARRAY:
        Poco::JSON::Stringifier::condense(answer.getValue(), out);
        return out.str();
    case QueryResponse::RESPONSE_OBJ: {
        const auto object = answer.getResponseObject();
        if (object.isNull()) {
            return "null";
        }
        out << *object;
        return out.str();
    }
    }
    return "null";
}

} // namespace

void send_query_answer(const QueryResponse& answer, Poco::Net::HTTPServerResponse& response, bool head_only)
{
    std::string media_type;
    const std::string body = body_of(answer, media_type);
    response.setStatusAndReason(answer.getHttpStatus());
    response.setContentType(media_type);
    response.setContentLength(static_cast<std::streamsize>(body.size()));
    std::ostream& out = response.send();
    if (!head_only) {
        out << body;
    }
}

} // namespace sfw_example
