/*
 * Checks how a query's outcome and its payload are turned into an HTTP status, an error object and
 * typed readers. A response built from a result and a message carries a status object, while one
 * built from a kind and a value carries that value for the reader of the same kind. The tests need
 * no server, as they work on response objects alone.
 */
#include "sfw/service/DataAccess/QueryResponse.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace {

using Wexa::Command::QueryResponse;
using Wexa::Command::QueryResult;

TEST(QueryResponse, ErrorFormTable)
{
    struct Case {
        QueryResult result;
        std::string message;
        int status;
        std::string expectedMessage;  // empty: no error members
    };
    // An empty message is replaced by the result's default text, and a given one is kept:
    // FORBIDDEN yields "forbidden" or "no access to x". OK drops its message.
    const std::vector<Case> cases = {
        {Wexa::Command::OK, "ignored", 200, ""},
        {Wexa::Command::NOT_FOUND, "", 404, "not_found"},
        {Wexa::Command::INVALID_REQUEST, "", 400, "invalid_request"},
        {Wexa::Command::PROCESSING_ERROR, "", 500, "processing_error"},
        {Wexa::Command::FORBIDDEN, "", 403, "forbidden"},
        {Wexa::Command::FORBIDDEN, "no access to x", 403, "no access to x"},
    };
    for (const auto& c : cases) {
        const QueryResponse response(c.result, c.message);
        EXPECT_EQ(QueryResponse::RESPONSE_OBJ, response.getType());
        EXPECT_EQ(c.status, response.getHttpStatus());
        // The payload is an object here, so the text reader answers with an empty string and does
        // not throw.
        EXPECT_EQ("", response.getText());
        const auto object = response.getResponseObject()->getObject();
        if (c.expectedMessage.empty()) {
            EXPECT_EQ("ok", object->getValue<std::string>("status"));
            EXPECT_FALSE(object->has("code"));
            EXPECT_FALSE(object->has("message"));
        } else {
            EXPECT_EQ("error", object->getValue<std::string>("status"));
            EXPECT_EQ(c.status, object->getValue<int>("code"));
            EXPECT_EQ(c.expectedMessage, object->getValue<std::string>("message"));
        }
    }
}

TEST(QueryResponse, UnknownResultsAreServerErrors)
{
    // A number without a mapping of its own must never pass as success. The static conversion and
    // the constructor are checked separately.
    for (int value : {5, 7, -1, 1000}) {
        EXPECT_EQ(500, QueryResponse::convertResultToHttpStatus(static_cast<QueryResult>(value))) << value;
        const QueryResponse response(static_cast<QueryResult>(value), "");
        EXPECT_EQ(500, response.getHttpStatus());
    }
}

TEST(QueryResponse, ReadersAnswerOnlyTheirOwnKind)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    const QueryResponse arrayResponse(QueryResponse::JSON_ARRAY, array, Wexa::Command::OK);
    EXPECT_TRUE(arrayResponse.getJsonObj().isNull());
    // The payload as it was given, whatever its kind.
    EXPECT_EQ(arrayResponse.getValue().extract<Poco::JSON::Array::Ptr>().get(), array.get());
    EXPECT_TRUE(arrayResponse.getResponseObject().isNull());
    EXPECT_EQ(array.get(), arrayResponse.getJsonArray().get());

    // The declared kind matches the reader but the value does not, which throws; a reader of
    // another kind gets a null pointer, as above.
    const QueryResponse mistyped(QueryResponse::JSON_OBJ, std::string("text"), Wexa::Command::OK);
    EXPECT_THROW(mistyped.getJsonObj(), Poco::BadCastException);

    // The text reader converts: the integer 42 comes back as "42".
    const QueryResponse number(QueryResponse::TEXT, 42, Wexa::Command::OK);
    EXPECT_EQ("42", number.getText());
    // A missing payload throws, so it can be told from an empty text.
    EXPECT_THROW(QueryResponse().getText(), Poco::InvalidAccessException);
    EXPECT_THROW(QueryResponse(QueryResponse::JSON_ARRAY, {}, Wexa::Command::OK).getJsonArray(),
                 Poco::InvalidAccessException);

    // The outcome and the payload are independent.
    QueryResponse changed(QueryResponse::TEXT, std::string("a"), Wexa::Command::NOT_FOUND);
    changed.setValue(QueryResponse::JSON_ARRAY, array);
    EXPECT_EQ(Wexa::Command::NOT_FOUND, changed.getOperationResult());
    EXPECT_EQ(404, changed.getHttpStatus());
    EXPECT_EQ(array.get(), changed.getJsonArray().get());
}

}  // namespace
