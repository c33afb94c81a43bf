// Feeds arbitrary SD payloads to the deserializer. Every entry delivered
// with valid options is written again by the serializer and read back: it
// must come back unchanged, and every payload written stays within 1024
// bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "oz/com/bridge/someip/sd/serialization/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "test_support.h"
#include "../../protocol/test_support.h"

namespace {

using namespace oz::com::bridge::someip::sd::serialization;

// Writes each valid entry again while the deserializer is still delivering, and keeps its text
// because the record is gone after the call.
class Round_trip final : public Entry_handler {
public:
    explicit Round_trip(Serializer& serializer) : m_serializer(serializer) {}

    void on_find_service_entry(const Find_service_entry& entry) override { add(entry); }
    void on_offer_service_entry(const Offer_service_entry& entry) override { add(entry); }
    void on_subscribe_entry(const Subscribe_entry& entry) override { add(entry); }
    void on_subscribe_ack_entry(const Subscribe_ack_entry& entry) override { add(entry); }

    std::vector<std::string> written;

private:
    template <typename Entry>
    void add(const Entry& entry)
    {
        // An entry without valid options cannot be expected back, since add_entry drops an offer
        // or subscribe that has no endpoint to write.
        if (entry.options_valid) {
            m_serializer.add_entry(entry);
            written.push_back(test::describe(entry));
        }
    }

    Serializer& m_serializer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto component = create_component(std::make_shared<oz::com::bridge::someip::protocol::test::Incident_log>());
    std::vector<test::Bytes> payloads;
    auto serializer = component->create_serializer(
        std::make_shared<oz::com::Payload_buffer_manager>(),
        [&](std::shared_ptr<test::Bytes>&& payload) { payloads.push_back(*payload); }, 1024);
    Round_trip round_trip(*serializer);
    // The copy of the input is a temporary that lasts until this statement ends, which is long
    // enough because entries are delivered synchronously.
    component->create_deserializer()->deserialize(test::view_of(test::Bytes(data, data + size)), round_trip);
    // Without this the last open message would never reach payloads and its entries would count as
    // lost.
    serializer->flush();

    test::Recording_handler read_back;
    auto deserializer = component->create_deserializer();
    for (const auto& payload : payloads) {
        // The bound is the limit given to create_serializer above.
        if (payload.size() > 1024) {
            std::abort();
        }
        deserializer->deserialize(test::view_of(payload), read_back);
    }
    // One handler collects the entries of all payloads, so the comparison also covers their order
    // across message boundaries. The abort is what makes the fuzzer report a mismatch.
    if (read_back.lines != round_trip.written) {
        std::abort();
    }
    return 0;
}
