// libFuzzer target over the event message factory: any JSON text becomes a
// message or is refused with InvalidMessageError (never another exception);
// an accepted message's accessors fail only with DataModelException, and
// its graph, written and read again, gives a message of the same kind and
// event URI.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ara/rest/event/message_factory.h"
#include "ara/rest/exception.h"
#include "ara/rest/serialize/json_serializer.h"

namespace {

using namespace ara::rest;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

template <typename F>
void accessor(F&& read)
{
    try {
        read();
    } catch (const DataModelException&) {
    }
}

void read_all(const event::EventMessage& message)
{
    (void)message.GetURI();
    switch (message.GetMessageType()) {
    case event::MessageType::Data:
        (void)static_cast<const event::DataMessage&>(message).GetPayload();
        break;
    case event::MessageType::Error: {
        const auto& error = static_cast<const event::ErrorMessage&>(message);
        accessor([&] { (void)error.GetCode(); });
        accessor([&] { (void)error.GetMessage(); });
        break;
    }
    case event::MessageType::SubscriptionRequest: {
        const auto& request = static_cast<const event::SubscriptionRequest&>(message);
        accessor([&] { (void)request.GetInterval(); });
        accessor([&] { (void)request.GetUpdateLimit(); });
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const serialize::JSONSerializer json;
    const event::MessageFactory& factory = event::MessageFactory::Instance();
    Pointer<ogm::Object> object;
    try {
        object = json.Deserialize(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const SerializationException&) {
        return 0;
    }
    Pointer<event::EventMessage> message;
    try {
        message = factory.MakeMessage(std::move(object));
    } catch (const event::InvalidMessageError&) {
        return 0;
    }
    read_all(*message);
    Pointer<event::EventMessage> again = factory.MakeMessage(json.Deserialize(json.Serialize(message->GetOGM())));
    check(again->GetMessageType() == message->GetMessageType());
    check(again->GetURI() == message->GetURI());
    return 0;
}
