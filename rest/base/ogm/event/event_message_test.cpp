/*
 * Checks the message classes and their factory through two views of a message's graph: the field
 * names in graph order and the JSON text. Messages are made from plain values or from parsed JSON,
 * and refusals are compared by error text and by the URI the exception carries. The last test
 * swaps the default allocator for a counting one, so it has to put the old one back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../counting_allocator.h"
#include "ara/rest/event/message_factory.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"

namespace ara::rest::event {
namespace {

const serialize::JSONSerializer json;
// Instance() returns a constinit object, so taking this reference during static initialisation
// does not depend on which source file is initialised first.
const MessageFactory& factory = MessageFactory::Instance();

// Shows the order of the fields in the graph, which the JSON text hides because it comes out
// sorted by name.
std::vector<std::string> names(const ogm::Object& object)
{
    std::vector<std::string> out;
    for (const auto& field : object) {
        out.push_back(field->GetName());
    }
    return out;
}

// The text null gives a null pointer, which the table of refusals uses to reach the factory's null
// check.
Pointer<ogm::Object> parse(const std::string& text)
{
    return json.Deserialize(text);
}

TEST(EventMessage, ValueConstructorsWriteTheWireForm)
{
    auto request = factory.MakeSubscriptionRequest("/a/b", 1000, 0);
    EXPECT_EQ(request->GetMessageType(), MessageType::SubscriptionRequest);
    EXPECT_EQ(names(request->GetOGM()), (std::vector<std::string>{"type", "event", "interval", "updatelimit"}));
    EXPECT_EQ(request->GetInterval(), 1000);
    EXPECT_EQ(request->GetUpdateLimit(), 0);
    EXPECT_EQ(request->GetURI(), "/a/b");
    EXPECT_EQ(request->GetKind(), MessageType::SubscriptionRequest);
    EXPECT_EQ(request->GetType(), MessageType::SubscriptionRequest);

    auto error = factory.MakeErrorMessage("/e", 404, "gone");
    EXPECT_EQ(names(error->GetOGM()), (std::vector<std::string>{"type", "code", "event", "data"}));
    EXPECT_EQ(error->GetCode(), 404);
    EXPECT_EQ(error->GetMessage(), "gone");

    struct Case {
        const EventMessage* message;
        MessageType type;
        const char* text;
    };
    auto response = factory.MakeSubscriptionResponse("/s");
    auto unsubscribe = factory.MakeUnsubscriptionRequest("/u");
    auto unsubscribed = factory.MakeUnsubscriptionResponse("/u");
    // The text looks like JSON but has to stay one string, so its quotes come out escaped in the
    // expected line.
    auto text = factory.MakeDataMessage("/d", std::string("{\"not\":\"parsed\"}"));
    auto array = factory.MakeDataMessage(
        "/d", MakePointer<ogm::Array>(GetDefaultAllocator(), MakePointer<ogm::Int>(GetDefaultAllocator(), 1)));
    const Case cases[] = {
        {request.get(), MessageType::SubscriptionRequest,
         R"({"event":"/a/b","interval":1000,"type":"subscribe","updatelimit":0})"},
        {response.get(), MessageType::SubscriptionResponse, R"({"event":"/s","status":"ok","type":"subscribe"})"},
        {unsubscribe.get(), MessageType::UnsubscriptionRequest, R"({"event":"/u","type":"unsubscribe"})"},
        {unsubscribed.get(), MessageType::UnsubscriptionResponse, R"({"event":"/u","status":"ok","type":"unsubscribe"})"},
        {error.get(), MessageType::Error, R"({"code":404,"data":"gone","event":"/e","type":"error"})"},
        {text.get(), MessageType::Data, R"({"data":"{\"not\":\"parsed\"}","event":"/d","type":"data"})"},
        {array.get(), MessageType::Data, R"({"data":[1],"event":"/d","type":"data"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message->GetMessageType(), c.type) << c.text;
        EXPECT_EQ(json.Serialize(c.message->GetOGM()), c.text);
    }
}

// All eight makers end in the EventMessage constructor, where the URI is checked, so they share
// one error text. The empty object goes through HandleDataField first and is wrapped as "data";
// the URI is refused after that.
TEST(EventMessage, EveryValueConstructorRefusesAnEmptyUri)
{
    const std::function<void()> makers[] = {
        [] { factory.MakeSubscriptionRequest("", 0, 0); },
        [] { factory.MakeSubscriptionResponse(""); },
        [] { factory.MakeUnsubscriptionRequest(""); },
        [] { factory.MakeUnsubscriptionResponse(""); },
        [] { factory.MakeErrorMessage("", 1, "t"); },
        [] { factory.MakeDataMessage("", std::string("t")); },
        [] { factory.MakeDataMessage("", MakePointer<ogm::Array>(GetDefaultAllocator())); },
        [] { factory.MakeDataMessage("", MakePointer<ogm::Object>(GetDefaultAllocator())); },
    };
    for (const auto& make : makers) {
        try {
            make();
            ADD_FAILURE() << "accepted";
        } catch (const InvalidMessageError& e) {
            EXPECT_STREQ(e.what(), "Event URI is invalid: the URI is empty");
            EXPECT_EQ(e.GetURI(), "");
        }
    }
}

TEST(EventMessage, ReceivedSubscribeRequestGainsItsDefaults)
{
    auto message = factory.MakeMessage(parse(R"({"type":"subscribe","event":"/x"})"));
    auto& request = dynamic_cast<SubscriptionRequest&>(*message);
    // The parsed graph has "event" ahead of "type" though the text has them the other way round;
    // "interval" and "updatelimit" come last because the constructor appends them.
    EXPECT_EQ(names(request.GetOGM()), (std::vector<std::string>{"event", "type", "interval", "updatelimit"}));
    EXPECT_EQ(request.GetInterval(), 0);
    EXPECT_EQ(request.GetUpdateLimit(), 0);
    request.SetInterval(50);
    request.SetUpdateLimit(7);
    EXPECT_EQ(json.Serialize(request.GetOGM()), R"({"event":"/x","interval":50,"type":"subscribe","updatelimit":7})");

    // An interval that is there as text or as a real gets no default and no conversion: the
    // message is accepted, then getter and setter throw. The text taken in between shows that the
    // failed setter left the graph alone.
    for (const char* interval : {R"("10")", "1.5"}) {
        auto odd = factory.MakeMessage(parse(std::string(R"({"type":"subscribe","event":"/x","interval":)") + interval + "}"));
        auto& r = dynamic_cast<SubscriptionRequest&>(*odd);
        EXPECT_THROW(r.GetInterval(), DataModelException);
        const std::string before = json.Serialize(r.GetOGM());
        EXPECT_THROW(r.SetInterval(3), DataModelException);
        EXPECT_EQ(json.Serialize(r.GetOGM()), before);
    }
}

TEST(EventMessage, DataMessageFromAnObject)
{
    auto wrapped = factory.MakeDataMessage("/u", parse(R"({"x":1})"));
    EXPECT_EQ(json.Serialize(wrapped->GetOGM()), R"({"data":{"x":1},"event":"/u","type":"data"})");
    EXPECT_EQ(wrapped->GetPayload()->GetType(), ogm::kObject);

    auto whole = factory.MakeDataMessage("/u", parse(R"({"data":[1]})"));
    EXPECT_EQ(names(whole->GetOGM()), (std::vector<std::string>{"data", "event", "type"}));

    // A payload's own "event" and "type" never readdress or retype the message.
    auto foreign = factory.MakeDataMessage("/u", parse(R"({"data":2,"event":"/elsewhere","type":"error"})"));
    EXPECT_EQ(foreign->GetURI(), "/u");
    EXPECT_EQ(json.Serialize(foreign->GetOGM()), R"({"data":2,"event":"/u","type":"data"})");
    // A receiver must see the same class and URI as the sender, so the written text goes through
    // MakeMessage again.
    auto reread = factory.MakeMessage(parse(json.Serialize(foreign->GetOGM())));
    EXPECT_EQ(reread->GetMessageType(), MessageType::Data);
    EXPECT_EQ(reread->GetURI(), "/u");
}

TEST(EventMessage, AddFieldsAppendsCopiesButNeverTheHeader)
{
    auto request = factory.MakeSubscriptionRequest("/a", 0, 0);
    // Of these five fields two arrive: "type" and "event" are headers and "n" has no value, while
    // "auto" and "o" are copied behind the four the request has.
    Pointer<ogm::Object> extra = parse(R"({"type":"data","event":"/b","auto":true,"n":null,"o":{"k":[1]}})");
    const std::string extra_before = json.Serialize(extra);
    request->AddFields(std::move(extra));
    // Reading extra after std::move works here because AddFields takes a reference and does not
    // move out of it.
    EXPECT_EQ(json.Serialize(extra), extra_before);
    EXPECT_EQ(names(request->GetOGM()),
              (std::vector<std::string>{"type", "event", "interval", "updatelimit", "auto", "o"}));
    EXPECT_EQ(json.Serialize(request->GetOGM()),
              R"({"auto":true,"event":"/a","interval":0,"o":{"k":[1]},"type":"subscribe","updatelimit":0})");
}

TEST(MessageFactory, ClassifiesReceivedObjects)
{
    struct Case {
        const char* text;
        MessageType type;
    };
    // The presence of "status" picks the response class, so false and 0 count as much as "ok".
    // Kinds are not checked either: an error with code "x" and a data message with null are
    // accepted.
    const Case accepted[] = {
        {R"({"type":"subscribe","event":"/e"})", MessageType::SubscriptionRequest},
        {R"({"type":"subscribe","event":"/e","status":false})", MessageType::SubscriptionResponse},
        {R"({"type":"resubscribe","event":"/e"})", MessageType::SubscriptionRequest},
        {R"({"type":"resubscribe","event":"/e","status":0})", MessageType::SubscriptionResponse},
        {R"({"type":"unsubscribe","event":"/e"})", MessageType::UnsubscriptionRequest},
        {R"({"type":"unsubscribe","event":"/e","status":"ok"})", MessageType::UnsubscriptionResponse},
        {R"({"type":"error","event":"/e","code":"x","data":[]})", MessageType::Error},
        {R"({"type":"data","event":"/e","data":null})", MessageType::Data},
    };
    for (const Case& c : accepted) {
        auto message = factory.MakeMessage(parse(c.text));
        EXPECT_EQ(message->GetMessageType(), c.type) << c.text;
        EXPECT_EQ(message->GetURI(), "/e");
    }

    // The uri is what the exception carries: empty until "event" has been read as text, from then
    // on that text, so a catcher can tell which event failed.
    struct Refused {
        const char* text;
        const char* uri;
        const char* error;
    };
    // A wrong kind reads as a missing field: "event":5 gives the same error as no "event". An
    // empty "event" gets past the factory's reading and is refused by the constructor. With "data"
    // and "code" both missing, "data" is reported.
    const Refused refused[] = {
        {R"({"x":1})", "", "Field 'event' does not exist"},
        {R"({"event":5,"type":"data","data":1})", "", "Field 'event' does not exist"},
        {R"({"event":"/e"})", "/e", "Field 'type' does not exist"},
        {R"({"event":"/e","type":1})", "/e", "Field 'type' does not exist"},
        {R"({"event":"/e","type":"Subscribe"})", "/e", "Event message type field value 'Subscribe' was not recognized"},
        {R"({"event":"","type":"subscribe"})", "", "Event URI is invalid: the URI is empty"},
        {R"({"event":"/e","type":"data"})", "/e", "Field 'data' missing from data message"},
        {R"({"event":"/e","type":"error","code":1})", "/e", "Field 'data' missing from error message"},
        {R"({"event":"/e","type":"error","data":"t"})", "/e", "Field 'code' missing from error message"},
        {R"({"event":"/e","type":"error"})", "/e", "Field 'data' missing from error message"},
        {"null", "", "Event message is null"},
    };
    for (const Refused& c : refused) {
        try {
            factory.MakeMessage(parse(c.text));
            ADD_FAILURE() << c.text;
        } catch (const InvalidMessageError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.text;
            EXPECT_EQ(e.GetURI(), c.uri) << c.text;
        }
    }
}

TEST(MessageFactory, OneInstanceAndMessagesFreedAsTheirClass)
{
    EXPECT_EQ(&MessageFactory::Instance(), &factory);
    ogm::testing::Counting_allocator counting;
    Allocator* before = SetDefaultAllocator(&counting);
    {
        // The inner block destroys the message before the counts are read. It is freed through a
        // Pointer<EventMessage> though it was made as an ErrorMessage; a release with a size other
        // than the one it was taken with would count as a mismatch.
        Pointer<EventMessage> message = factory.MakeMessage(parse(R"({"type":"error","event":"/e","code":1,"data":"t"})"));
        // owns() looks up the exact start of a block, so the base pointer has to equal the address
        // the allocator gave out.
        EXPECT_TRUE(counting.owns(message.get()));
    }
    // counting is a local, so the default must not point to it after the test.
    SetDefaultAllocator(before);
    EXPECT_EQ(counting.outstanding(), 0U);
    EXPECT_EQ(counting.mismatches(), 0U);
}

} // namespace
} // namespace ara::rest::event
