/*
 * Checks the JSON envelope around a response: how status, data and paging get into it, and what
 * copies share with their source. Most checks compare the whole serialized text, which works
 * because Poco::JSON::Object writes its keys in sorted order by default. Where a timestamp would
 * make that text vary, the test first sets it to a fixed number.
 */
#include "sfw/rest/Command/ResponseObject.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::Command;

std::string text(const ResponseObject& response)
{
    std::ostringstream out;
    out << response;
    return out.str();
}

TEST(ResponseObject, Envelopes)
{
    EXPECT_EQ(text(ResponseObject()), R"({"status":"ok"})");
    EXPECT_EQ(text(ResponseObject(404, "element not found")),
              R"({"code":404,"message":"element not found","status":"error"})");

    Poco::JSON::Array::Ptr data = new Poco::JSON::Array;
    data->add(1);
    const ResponseObject fromArray(data);
    ASSERT_TRUE(fromArray.getObject()->has("timestamp"));
    // Compares pointers: the envelope holds the very array passed in. Asking for the other kind of
    // data gives a null pointer, not an exception.
    EXPECT_EQ(fromArray.getDataAsJsonArray(), data);
    EXPECT_FALSE(fromArray.getDataAsJsonObject());

    ResponseObject status;
    status.setErrorStatus(StatusObject::gone, "went");
    EXPECT_EQ(text(status), R"({"code":410,"message":"went","status":"error"})");
    // STATUS_NONE removes the member altogether, and getStatus() then reads as empty text.
    status.setStatus(StatusObject::STATUS_NONE);
    EXPECT_EQ(status.getStatus(), "");
    EXPECT_FALSE(status.getObject()->has("status"));
}

TEST(ResponseObject, DataPagingAndOrder)
{
    ResponseObject response;
    response.setData(Poco::JSON::Array::Ptr());
    response.setPaging(Poco::JSON::Object::Ptr());
    EXPECT_EQ(text(response), R"({"status":"ok"})");

    Poco::JSON::Object::Ptr envelope = new Poco::JSON::Object;
    Poco::JSON::Object::Ptr inner = new Poco::JSON::Object;
    inner->set("a", 1);
    envelope->set("data", inner);
    envelope->set("status", "error");
    // An object with its own "data" member is unwrapped: only inner is taken, and the "error"
    // status beside it is ignored.
    response.setData(envelope);
    EXPECT_EQ(response.getDataAsJsonObject(), inner);
    EXPECT_EQ(response.getStatus(), "ok");

    response.setErrorStatus(500, "m");
    EXPECT_TRUE(response.hasData());
    Poco::JSON::Object::Ptr paging = new Poco::JSON::Object;
    response.setPaging(paging);
    EXPECT_EQ(response.getPaging(), paging);
    response.setCustomField(ResponseObject::FIELD_SERVICE, "svc");
    response.getObject()->set("timestamp", 7);
    EXPECT_EQ(text(response),
              R"({"code":500,"data":{"a":1},"message":"m","paging":{},"service":"svc","status":"error","timestamp":7})");
}

TEST(ResponseObject, CopiesAndAssignment)
{
    ResponseObject source(1, "x");
    source.getObject()->set("timestamp", 5);
    ResponseObject copy(source);
    EXPECT_NE(copy.getObject(), source.getObject());
    EXPECT_EQ(text(copy), text(source));

    ResponseObject target;
    target.getObject()->set("extra", 1);
    // Assignment replaces the content, so "extra" must be gone for the texts to match.
    target = source;
    EXPECT_EQ(text(target), text(source));

    ResponseObject kept;
    kept.copyObject(&source);
    EXPECT_EQ(kept.getObject()->getValue<int>("timestamp"), 5);
    ResponseObject fresh;
    // A source without a timestamp gives the target a new one, whereas the 5 above was carried
    // over.
    fresh.copyObject(ResponseObject().getObject().get());
    EXPECT_TRUE(fresh.getObject()->has("timestamp"));
    // copyObject also takes a raw JSON object pointer, so the cast is needed to choose the
    // overload.
    EXPECT_THROW(fresh.copyObject(static_cast<const ResponseObject*>(nullptr)), Poco::NullPointerException);
    std::ostringstream out;
    EXPECT_THROW(out << static_cast<const ResponseObject*>(nullptr), Poco::NullPointerException);
}

}  // namespace
