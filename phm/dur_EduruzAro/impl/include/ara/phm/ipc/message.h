#pragma once

// Health messages: one JSON envelope per message,
//   {"header":{"instance_id":...,"message_type":0..4,"monotonic_timestamp":...,"rt_timestamp":...},
//    "payload":{...}}
// written as compact text with sorted keys (nlohmann-json's dump defaults).
// Reading follows nlohmann-json's conversions: 8/16/32-bit fields take any
// number or a boolean, the 64-bit timestamps any number but no boolean, with
// no range check (low bits kept, floating values cut toward zero). Every
// failure to read is a Serialization_error.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace ara::phm::ipc {

enum class Message_type : std::uint8_t {
    checkpoint_reached = 0,
    health_channel = 1,
    health_channel_query = 2,
    supervision_status_query = 3,
    application_global_status_query = 4,
};

class Message {
public:
    virtual ~Message() = default;
    virtual Message_type get_message_type() const = 0;
    virtual nlohmann::json serialize_impl() const = 0;

    nlohmann::json serialize() const;
    nlohmann::json serialize_header() const;

    const std::string& instance_id() const { return m_instance_id; }
    // Both stamps come from the monotonic clock: microseconds and milliseconds.
    std::uint64_t monotonic_timestamp() const { return m_monotonic_timestamp; }
    std::uint64_t rt_timestamp() const { return m_rt_timestamp; }

protected:
    // A sender's message, stamped now.
    explicit Message(std::string instance_id);
    // A received message with the sender's stamps.
    Message(std::string instance_id, std::uint64_t monotonic_timestamp, std::uint64_t rt_timestamp);
    Message(const Message&) = default;
    Message& operator=(const Message&) = delete;

private:
    std::string m_instance_id;
    std::uint64_t m_monotonic_timestamp;
    std::uint64_t m_rt_timestamp;
};

// Never returns an empty pointer; fails with Serialization_error.
std::unique_ptr<Message> parse_ipc_message(const std::string& text);
std::unique_ptr<Message> deserialize_ipc_message(const nlohmann::json& message);

// Payload readers, one per type: the header's values and the payload.
std::unique_ptr<Message> deserialize_checkpoint_reached_msg(const std::string& instance_id,
                                                            std::uint64_t monotonic_timestamp,
                                                            std::uint64_t rt_timestamp, const nlohmann::json& payload);
std::unique_ptr<Message> deserialize_health_channel_msg(const std::string& instance_id,
                                                        std::uint64_t monotonic_timestamp, std::uint64_t rt_timestamp,
                                                        const nlohmann::json& payload);
std::unique_ptr<Message> deserialize_health_channel_query_msg(const std::string& instance_id,
                                                              std::uint64_t monotonic_timestamp,
                                                              std::uint64_t rt_timestamp,
                                                              const nlohmann::json& payload);
std::unique_ptr<Message> deserialize_supervision_status_query_msg(const std::string& instance_id,
                                                                  std::uint64_t monotonic_timestamp,
                                                                  std::uint64_t rt_timestamp,
                                                                  const nlohmann::json& payload);
std::unique_ptr<Message> deserialize_application_global_status_query_msg(const std::string& instance_id,
                                                                         std::uint64_t monotonic_timestamp,
                                                                         std::uint64_t rt_timestamp,
                                                                         const nlohmann::json& payload);

namespace detail {
// "Json library generated exception: " and the library's text.
[[noreturn]] void throw_json_error(const nlohmann::json::exception& error);
} // namespace detail

} // namespace ara::phm::ipc
