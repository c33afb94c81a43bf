// The public handles over requests, replies and events: which body each
// request form carries, the reply's releases through the handle, the texts
// the stream operators write, and the ordering of events by their URIs.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "ara/rest/event.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "http/event_impl.h"
#include "http/reply_impl.h"

namespace ara::rest {
namespace {

Uri uri_of(const std::string& text)
{
    return Uri::Builder(text).ToUri();
}

Pointer<RequestHeader> header_of(const std::string& text, RequestMethod method)
{
    return MakePointer<RequestHeader>(GetDefaultAllocator(), uri_of(text), method);
}

// Builds an object with the single field k, the shape text_of relies on.
Pointer<ogm::Object> object_with(const std::string& text)
{
    auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
    object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "k",
                                           MakePointer<ogm::String>(GetDefaultAllocator(), text)));
    return object;
}

// Reads field 0 and casts it unchecked, so the object needs a first field that holds an
// ogm::String.
std::string text_of(const ogm::Object& object)
{
    return static_cast<const ogm::String*>(object.GetField(0).GetValue())->GetValue();
}

TEST(RequestHandle, BodiesOfTheHeaderAndObjectForms)
{
    auto mine = object_with("before");
    const Uri named = uri_of("http://127.0.0.1/a");
    // Passing the pointer as a const reference selects the copying constructor; a moved pointer
    // selects the one that takes the body over.
    Request copied(RequestMethod::kPost, named, static_cast<const Pointer<ogm::Object>&>(mine));
    Request copied_by_header(header_of("http://127.0.0.1/b", RequestMethod::kPut),
                             static_cast<const Pointer<ogm::Object>&>(mine));
    // Changing the source after both requests exist tells a copy from a shared body: a shared one
    // would now read "after".
    static_cast<ogm::String*>(mine->GetField(0).GetValue())->SetValue("after");
    EXPECT_EQ(text_of(copied.GetObject()), "before");
    EXPECT_EQ(text_of(copied_by_header.GetObject()), "before");
    EXPECT_EQ(copied_by_header.GetHeader().GetMethod(), RequestMethod::kPut);

    // The address is noted before the move; finding it again in the request proves that the same
    // object was handed over, not a copy.
    ogm::Object* raw = mine.get();
    Request taken(header_of("http://127.0.0.1/c", RequestMethod::kPatch), std::move(mine));
    EXPECT_EQ(taken.GetObjectPointer().get(), raw);
    EXPECT_FALSE(taken.GetBinaryPointer());

    Request binary(header_of("http://127.0.0.1/d", RequestMethod::kPost),
                   MakePointer<std::string>(GetDefaultAllocator(), "raw"));
    EXPECT_EQ(binary.GetBinary(), "raw");
    // A request built from a binary body leaves its object pointer empty, as the object form above
    // leaves the binary one.
    EXPECT_FALSE(binary.GetObjectPointer());
}

TEST(RequestHandle, SetHeaderAndTheText)
{
    Request request(RequestMethod::kGet, "http://127.0.0.1/a");
    RequestHeader other(uri_of("http://127.0.0.1/b"), RequestMethod::kDelete);
    request.SetHeader(other);
    EXPECT_EQ(request.GetHeader().GetMethod(), RequestMethod::kDelete);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
    // starts with this prefix; the new URL and method must show there, not /a and GET.
    EXPECT_EQ(request.ToString().rfind("Request URL: http://127.0.0.1/b\nRequest Method: DELETE\n", 0), 0u)
        << request.ToString();
    std::ostringstream out;
    out << request;
    EXPECT_EQ(out.str(), request.ToString());
}

// The content type is application/json whatever the body, and the status is 200, which the text
// check below looks for.
Reply reply_of(std::string body)
{
    return Reply(MakePointer<impl::ReplyImpl>(
        GetDefaultAllocator(), std::string("application/json"), std::move(body),
        MakePointer<ReplyHeader>(GetDefaultAllocator(), std::uint16_t{200}, uri_of("http://127.0.0.1/r"))));
}

TEST(ReplyHandle, ReleasesHandTheBodyOverOnceAndTheStreamWritesTheText)
{
    Reply object_reply = reply_of(R"({"k":"v"})");
    auto object = object_reply.ReleaseObject().get();
    ASSERT_TRUE(object);
    EXPECT_EQ(text_of(*object), "v");
    // The first release took the body, so a second one yields an empty pointer.
    EXPECT_FALSE(object_reply.ReleaseObject().get());

    Reply binary_reply = reply_of("raw bytes");
    auto binary = binary_reply.ReleaseBinary().get();
    ASSERT_TRUE(binary);
    EXPECT_EQ(*binary, "raw bytes");
    // After a binary release the reply still answers, with an empty string.
    EXPECT_EQ(binary_reply.GetBinary().get(), "");

    std::ostringstream out;
    out << binary_reply;
    EXPECT_EQ(out.str(), binary_reply.ToString());
    EXPECT_NE(out.str().find("Response Status: 200\n"), std::string::npos) << out.str();
}

// The manager pointer is empty and the duration zero, so the event is tied to no client and serves
// only for comparing URIs.
Event event_on(const std::string& text)
{
    return Event(std::make_shared<impl::EventImpl>(uri_of(text), EventPolicy::kTriggered,
                                                   std::chrono::microseconds(0), [](const ogm::Object&) {},
                                                   nullptr, std::weak_ptr<impl::EventManager>(),
                                                   Pointer<ogm::Object>()));
}

TEST(EventHandle, EventsCompareAndOrderAsTheirUris)
{
    const Event a = event_on("http://127.0.0.1/a");
    // A separate implementation with an equal URI, so equality here cannot come from sharing one.
    const Event a_too = event_on("http://127.0.0.1/a");
    const Event b = event_on("http://127.0.0.1/b");
    EXPECT_TRUE(a == a_too);
    EXPECT_FALSE(a != a_too);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a_too);

    // The target of a move assignment drops its own subscription and holds the other's.
    Event target = event_on("http://127.0.0.1/x");
    Event source = event_on("http://127.0.0.1/b");
    target = std::move(source);
    EXPECT_TRUE(target == b);
    // A move onto itself through a second name must leave the URI as it was.
    Event& same = target;
    target = std::move(same);
    EXPECT_EQ(target.GetUri().ToString(true), "http://127.0.0.1/b");
}

} // namespace
} // namespace ara::rest
