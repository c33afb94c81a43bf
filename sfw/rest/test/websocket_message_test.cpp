/*
 * Checks the JSON messages exchanged over a WebSocket: requests read from text, from a parsed
 * object or built from values, and the responses made from them. A response takes the event from
 * its request and then becomes an acknowledgement, a data message or an error, which its "type"
 * member tells apart. Faulty message text is expected to give an invalid object rather than an
 * exception, while null pointers and an undecodable event passed as a value throw. Response texts
 * are compared byte for byte, with the keys in Poco's sorted order.
 */
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"

#include "log_capture_channel.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace {

using namespace Wexa::Command;

TEST(WebSocketRequestObject, MessageTable)
{
    struct Case {
        std::string text;
        bool valid;
        bool hasInterval;
        // Both are in milliseconds. The time span getters return microseconds, hence the factor
        // 1000 in the checks below.
        int64_t interval, updateLimit;
        bool autosubscribe;
        std::string authorization;
    };
    const std::string head = R"({"type":"subscribe","event":"/svc/res")";
    // An interval of 0 is valid but counts as having none, while an update limit of 0 is kept as
    // 0. The limit falls back to 30 when it is absent, null or faulty. The row with interval 1.5
    // shows that a fault in one member does not keep the token and autosubscribe from being read.
    // 18446744073709551615 does not fit an int64_t and must still end up as 86400000 instead of
    // wrapping to a negative number. A numeric or unknown type is accepted, a missing one is not.
    const Case cases[] = {
        {head + "}", true, false, 0, 30, false, ""},
        {head + R"(,"interval":0})", true, false, 0, 30, false, ""},
        {head + R"(,"interval":1000})", true, true, 1000, 30, false, ""},
        {head + R"(,"interval":1.5,"Authorization":"t","autosubscribe":true})", false, false, 0, 30, true, "t"},
        {head + R"(,"interval":"1000"})", false, false, 0, 30, false, ""},
        {head + R"(,"updatelimit":0})", true, false, 0, 0, false, ""},
        {head + R"(,"updatelimit":null})", true, false, 0, 30, false, ""},
        // Negative periods are faults; huge ones are cut to a day.
        {head + R"(,"updatelimit":-5})", false, false, 0, 30, false, ""},
        {head + R"(,"interval":-1})", false, false, 0, 30, false, ""},
        {head + R"(,"interval":99999999999999})", true, true, 86400000, 30, false, ""},
        {head + R"(,"updatelimit":18446744073709551615})", true, false, 0, 86400000, false, ""},
        {head + R"(,"autosubscribe":"true"})", false, false, 0, 30, false, ""},
        {head + R"(,"autosubscribe":1})", false, false, 0, 30, false, ""},
        {R"({"type":5,"event":"/svc"})", true, false, 0, 30, false, ""},
        {R"({"type":"dance","event":"/svc"})", true, false, 0, 30, false, ""},
        {R"({"type":"subscribe"})", false, false, 0, 30, false, ""},
        {R"({"event":"/svc"})", false, false, 0, 30, false, ""},
        {R"({"type":"subscribe","event":"/a b%zz"})", false, false, 0, 30, false, ""},
        {"", false, false, 0, 30, false, ""},
        {"{}", false, false, 0, 30, false, ""},
        {"[1]", false, false, 0, 30, false, ""},
        {"not json", false, false, 0, 30, false, ""},
        {"null", false, false, 0, 30, false, ""},
    };
    for (const Case& c : cases) {
        const WebSocketRequestObject request(c.text);
        EXPECT_EQ(request.isValid(), c.valid) << c.text;
        EXPECT_EQ(request.hasInterval(), c.hasInterval) << c.text;
        EXPECT_EQ(request.getInterval(), c.interval) << c.text;
        EXPECT_EQ(request.getIntervalTimeSpan(), c.interval * 1000) << c.text;
        EXPECT_EQ(request.getUpdateLimit(), c.updateLimit) << c.text;
        EXPECT_EQ(request.getUpdateLimitTimeSpan(), c.updateLimit * 1000) << c.text;
        EXPECT_EQ(request.isAutosubscribe(), c.autosubscribe) << c.text;
        EXPECT_EQ(request.getAuthorization(), c.authorization) << c.text;
    }
    EXPECT_EQ(WebSocketRequestObject(R"({"type":5,"event":"/svc"})").getType(), "5");
    // The type can be read even though this message has no event and is therefore not a complete
    // subscription.
    EXPECT_EQ(WebSocketRequestObject(R"({"type":"x"})").getType(), "x");
    // The event is read like a request URI, so its query yields criteria just as in a plain
    // request.
    const WebSocketRequestObject withQuery(R"({"type":"subscribe","event":"/svc/res?$limit=5"})");
    EXPECT_TRUE(withQuery.hasPagingCriteria());
    EXPECT_EQ(withQuery.getUrlPath().getResource(), "res");
}

TEST(WebSocketRequestObject, BuiltFromValues)
{
    // Empty periods and a null token are left out of the JSON, which leaves just type and event.
    const WebSocketRequestObject bare("subscribe", "/svc/res", {}, {}, nullptr, false);
    EXPECT_TRUE(bare.isValid());
    EXPECT_EQ(bare.getJson()->size(), 2u);
    const std::string token = "";
    const WebSocketRequestObject full("", "/svc/res", 5L, 0L, &token, true);
    EXPECT_FALSE(full.isValid());
    EXPECT_EQ(full.getJson()->getValue<std::string>("type"), "");
    EXPECT_EQ(full.getJson()->getValue<long>("interval"), 5);
    // A limit of 0 is written out and counts as present, so it differs from one that was not
    // given. In the same way a non-null token pointer is what puts Authorization into the message.
    EXPECT_EQ(full.getJson()->getValue<long>("updatelimit"), 0);
    EXPECT_TRUE(full.getJson()->has("Authorization"));
    EXPECT_TRUE(full.getJson()->getValue<bool>("autosubscribe"));
    EXPECT_TRUE(full.hasUpdateLimit());
    // Built from values, an undecodable event throws. The same event inside message text only
    // makes the request invalid.
    EXPECT_THROW(WebSocketRequestObject("subscribe", "/a b%zz", {}, {}, nullptr, false), Poco::SyntaxException);
}

TEST(WebSocketRequestObject, ReadFromAParsedObjectItShares)
{
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object;
    message->set("type", "subscribe");
    message->set("event", "/svc/res?$limit=5");
    message->set("interval", 1000);
    const WebSocketRequestObject request(message);
    EXPECT_TRUE(request.isValid());
    // Compares pointers: the request refers to the caller's object and makes no copy, so a later
    // change to message also shows through getJson().
    EXPECT_EQ(request.getJson(), message.get());
    EXPECT_EQ(request.getInterval(), 1000);
    EXPECT_TRUE(request.hasPagingCriteria());
    // A member that fails stops the reading: the request stays invalid.
    message->set("autosubscribe", "yes");
    EXPECT_FALSE(WebSocketRequestObject(message).isValid());
    EXPECT_THROW(WebSocketRequestObject(Poco::JSON::Object::Ptr()), Poco::NullPointerException);
}

TEST(WebSocketResponseObject, AcknowledgementAndErrorBytes)
{
    const WebSocketRequestObject subscribe(R"({"type":"subscribe","event":"/svc/res?$q=x"})");
    struct Case {
        WebSocketResponseObject response;
        std::string text;
    };
    // An acknowledgement repeats the type and adds a status. An error puts "error" in place of the
    // type and adds a code and a fixed message, and the "detail" passed with badData does not
    // appear in the text. A value outside the enumeration, here 9, is answered like noData. The
    // event is echoed with its query.
    const Case cases[] = {
        {WebSocketResponseObject(subscribe), R"({"event":"/svc/res?$q=x","status":"ok","type":"subscribe"})"},
        {WebSocketResponseObject(subscribe, WebSocketResponseObject::badData, "detail"),
         R"({"code":400,"event":"/svc/res?$q=x","message":"Bad subscription.","type":"error"})"},
        {WebSocketResponseObject(subscribe, WebSocketResponseObject::unableToUnsubscribe, ""),
         R"({"code":404,"event":"/svc/res?$q=x","message":"There was no subscription to unsubscribe.","type":"error"})"},
        {WebSocketResponseObject(subscribe, WebSocketResponseObject::noData, ""),
         R"({"code":400,"event":"/svc/res?$q=x","message":"No data","type":"error"})"},
        {WebSocketResponseObject(subscribe, static_cast<WebSocketResponseObject::RequestError>(9), ""),
         R"({"code":400,"event":"/svc/res?$q=x","message":"No data","type":"error"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.response.toJsonString(), c.text);
        EXPECT_TRUE(c.response.isValid());
    }
    // The answers to invalid subscriptions.
    for (const std::string text : {R"({"type":"subscribe","event":"/svc/res","interval":1.5})",
                                   R"({"type":"subscribe","event":"/svc/res","autosubscribe":"true"})"}) {
        // The request is invalid but has kept its event, which the error answer needs to name the
        // subscription it refers to.
        const WebSocketRequestObject request(text);
        ASSERT_FALSE(request.isValid());
        EXPECT_EQ(WebSocketResponseObject(request, WebSocketResponseObject::badData, "").toJsonString(),
                  R"({"code":400,"event":"/svc/res","message":"Bad subscription.","type":"error"})");
    }
    EXPECT_THROW(WebSocketResponseObject(subscribe, WebSocketResponseObject::alreadyConnected, ""),
                 Poco::NotImplementedException);
    EXPECT_THROW(WebSocketResponseObject(subscribe, WebSocketResponseObject::notARootURL, ""),
                 Poco::NotImplementedException);
    // A "data" request gets a timestamp at once, unlike the "subscribe" acknowledgement above,
    // whose full text has none.
    const WebSocketRequestObject data(R"({"type":"data","event":"/svc"})");
    EXPECT_TRUE(WebSocketResponseObject(data).getObject()->has("timestamp"));
    EXPECT_EQ(WebSocketResponseObject(data).getMessage(), "");
}

TEST(WebSocketResponseObject, DataAndErrorsLater)
{
    const WebSocketRequestObject subscribe(R"({"type":"subscribe","event":"/svc/res"})");
    WebSocketResponseObject message(subscribe);
    const ResponseObject empty;
    // A source without data leaves the message an acknowledgement; only actual data turns the type
    // into "data".
    message.setData(&empty);
    EXPECT_EQ(message.getType(), "subscribe");
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    array->add(1);
    const ResponseObject source(array);
    message.setData(&source);
    EXPECT_EQ(message.getType(), "data");
    EXPECT_TRUE(message.getObject()->has("timestamp"));
    EXPECT_EQ(message.getData(), "[\n  1\n]");
    // The error keeps the data already set but takes over the type, and the timestamp seen above
    // is no longer in the text.
    message.setError(Poco::Net::HTTPResponse::HTTP_GONE, "gone");
    EXPECT_EQ(message.toJsonString(), R"({"code":410,"data":[1],"event":"/svc/res","message":"gone","type":"error"})");
    EXPECT_THROW(message.setData(static_cast<const ResponseObject*>(nullptr)), Poco::NullPointerException);
    // The refused null source has left the earlier error in place.
    EXPECT_EQ(message.getMessage(), "gone");
    EXPECT_EQ(WebSocketResponseObject(subscribe).getMessage(), "");

    // An object as data comes back as indented JSON text.
    Poco::JSON::Object::Ptr element = new Poco::JSON::Object;
    element->set("a", 1);
    WebSocketResponseObject single(subscribe);
    const ResponseObject one(element);
    single.setData(&one);
    EXPECT_EQ(single.getData(), "{\n  \"a\": 1\n}");
}

TEST(WebSocketResponseObject, FromJsonStringNeverLogsTheText)
{
    sfw_util_test::Framework_log_capture log;
    EXPECT_FALSE(WebSocketResponseObject::fromJsonString("").isValid());
    // Empty text is refused without a log line. This has to be checked before the next two calls,
    // which do log.
    EXPECT_EQ(log.channel().lines().size(), 0u);
    EXPECT_FALSE(WebSocketResponseObject::fromJsonString("{}").isValid());
    EXPECT_FALSE(WebSocketResponseObject::fromJsonString(R"(["secret-token"])").isValid());
    // One line each for "{}" and for the array. The array carries a marker string, and the zero
    // count that follows shows that the log says a text was refused without quoting it.
    EXPECT_EQ(log.count("is not valid for json parsing"), 2u);
    EXPECT_EQ(log.count("secret-token"), 0u);
    const auto read = WebSocketResponseObject::fromJsonString(R"({"type":"data","event":"/svc","timestamp":40})");
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.getType(), "data");
    EXPECT_EQ(read.getEvent().getPath(), "/svc");
    EXPECT_EQ(read.getTimestamp(), 40);
    // A missing type is not passed off as an empty one: the expression throws.
    EXPECT_THROW(WebSocketResponseObject::fromJsonString(R"({"a":1})").getType(), Poco::InvalidAccessException);
}

}  // namespace
