#pragma once

// SD payloads (everything after the SOME/IP header of an SD message): the
// serializer packs entries and their options into payloads of at most
// `max_message_size` bytes, writing options that entries share once; the
// deserializer checks one received payload and hands each entry to an
// `Entry_handler`. Both are used on one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nx/com/interface.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/bridge/someip/sd/serialization/entries.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com {
class Payload_buffer_manager;
}

namespace oz::com::bridge::someip::sd::serialization {

inline constexpr std::uint32_t message_id_base = 0x32450000;

class Serializer : public nx::com::Interface {
public:
    // Gets each finished payload; the flags byte is left 0 for the sender.
    using Message_callback = std::function<void(std::shared_ptr<std::vector<std::uint8_t>>&&)>;

    // Appends the entry to the open message, first flushing that message
    // when the entry would make it exceed the size limit.
    virtual void add_entry(const Find_service_entry& entry) = 0;
    virtual void add_entry(const Offer_service_entry& entry) = 0;
    virtual void add_entry(const Subscribe_entry& entry) = 0;
    virtual void add_entry(const Subscribe_ack_entry& entry) = 0;
    // Hands the open message, if any, to the callback.
    virtual void flush() = 0;
};

class Deserializer : public nx::com::Interface {
public:
    // `payload` starts at the flags byte. Problems are logged, never thrown.
    virtual void deserialize(const nx::com::runtime::Serialized_payload& payload, Entry_handler& handler) = 0;
};

class Component : public nx::com::Interface {
public:
    virtual std::unique_ptr<Deserializer> create_deserializer() = 0;
    virtual std::unique_ptr<Serializer> create_serializer(std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                                          Serializer::Message_callback callback,
                                                          std::size_t max_message_size) = 0;
};

// `logger` is the serialization logger (message-id base 0x32450000).
std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::sd::serialization
