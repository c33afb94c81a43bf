/*
 * Builds the JSON envelope shared by the IPC messages and turns received text back into message
 * objects. Writing starts at serialize(), which joins a header made here with a payload made by
 * the derived class. Reading goes from parse_ipc_message() to deserialize_ipc_message(), which
 * picks a reader function by the type number in the header and hands it the other header fields
 * with the payload. Both reading steps turn JSON library errors into Serialization_error.
 */
#include "ara/phm/ipc/message.h"

#include <chrono>

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/json_number.h"

namespace ara::phm::ipc {

namespace {

// The steady clock never runs backwards, but its starting point is unspecified, so the count gives
// intervals and not a calendar time.
std::uint64_t monotonic_count_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

namespace detail {

// Must leave by throwing on each path: the deserializers call it at the end of a catch block with
// no return after it, and running off their end would be undefined behaviour.
void throw_json_error(const nlohmann::json::exception& error)
{
    throw exception::Serialization_error(std::string("Json library generated exception: ") + error.what());
}

} // namespace detail

// Both stamps come from the steady clock, the first in whole microseconds and the second in whole
// milliseconds: a count of 7654321 ns gives 7654 and 7.
Message::Message(std::string instance_id)
    : m_instance_id(std::move(instance_id)), m_monotonic_timestamp(monotonic_count_ns() / 1000U),
      m_rt_timestamp(monotonic_count_ns() / 1000000U)
{}

Message::Message(std::string instance_id, std::uint64_t monotonic_timestamp, std::uint64_t rt_timestamp)
    : m_instance_id(std::move(instance_id)), m_monotonic_timestamp(monotonic_timestamp), m_rt_timestamp(rt_timestamp)
{}

nlohmann::json Message::serialize() const
{
    nlohmann::json message = nlohmann::json::object();
    message["header"] = serialize_header();
    message["payload"] = serialize_impl();
    return message;
}

nlohmann::json Message::serialize_header() const
{
    nlohmann::json header = nlohmann::json::object();
    // The type travels as the enumerator's number, which the reading side compares with its own
    // enumerators, so both ends must agree on the numbering.
    header["message_type"] = static_cast<int>(get_message_type());
    header["instance_id"] = m_instance_id;
    header["monotonic_timestamp"] = m_monotonic_timestamp;
    header["rt_timestamp"] = m_rt_timestamp;
    return header;
}

std::unique_ptr<Message> parse_ipc_message(const std::string& text)
{
    nlohmann::json message;
    try {
        message = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        detail::throw_json_error(error);
    }
    return deserialize_ipc_message(message);
}

std::unique_ptr<Message> deserialize_ipc_message(const nlohmann::json& message)
{
    try {
        const nlohmann::json& header = message.at("header");
        using Reader =
            std::unique_ptr<Message> (*)(const std::string&, std::uint64_t, std::uint64_t, const nlohmann::json&);
        // The reader is chosen before the other fields are looked at, so an unknown type is
        // reported as such even if the rest is missing. A new message type needs a case here and a
        // reader with this signature.
        Reader reader = nullptr;
        switch (json_number<std::uint8_t>(header.at("message_type"))) {
        case static_cast<std::uint8_t>(Message_type::checkpoint_reached):
            reader = &deserialize_checkpoint_reached_msg;
            break;
        case static_cast<std::uint8_t>(Message_type::health_channel):
            reader = &deserialize_health_channel_msg;
            break;
        case static_cast<std::uint8_t>(Message_type::health_channel_query):
            reader = &deserialize_health_channel_query_msg;
            break;
        case static_cast<std::uint8_t>(Message_type::supervision_status_query):
            reader = &deserialize_supervision_status_query_msg;
            break;
        case static_cast<std::uint8_t>(Message_type::application_global_status_query):
            reader = &deserialize_application_global_status_query_msg;
            break;
        default:
            throw exception::Serialization_error("Can't deserialize unknown message type");
        }
        const auto instance_id = header.at("instance_id").get<std::string>();
        const auto monotonic_timestamp = json_number<std::uint64_t>(header.at("monotonic_timestamp"));
        const auto rt_timestamp = json_number<std::uint64_t>(header.at("rt_timestamp"));
        const nlohmann::json& payload = message.at("payload");
        return reader(instance_id, monotonic_timestamp, rt_timestamp, payload);
    } catch (const nlohmann::json::exception& error) {
        detail::throw_json_error(error);
    } catch (const std::out_of_range& error) {
        // A floating value no integer holds: refused, not converted.
        throw exception::Serialization_error(error.what());
    }
}

} // namespace ara::phm::ipc
