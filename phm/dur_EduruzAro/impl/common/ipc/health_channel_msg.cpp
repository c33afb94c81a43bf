/*
 * Defines two related messages that carry a channel id and a mode, the second adding a flag for
 * the validity of the request. The query type derives from the plain one and nests the plain
 * payload inside its own, so the two have different JSON layouts. Each layout has its own reading
 * function, whose keys must stay the same as those its serialize_impl() writes. Errors of the JSON
 * library and numbers refused with std::out_of_range both leave the readers as
 * Serialization_error.
 */
#include "ara/phm/ipc/health_channel_msg.h"

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/json_number.h"

namespace ara::phm::ipc {

Health_channel_msg::Health_channel_msg(const std::string& instance_id, std::uint16_t channel_id, std::uint32_t mode)
    : Message(instance_id), m_channel_id(channel_id), m_mode(mode)
{}

Health_channel_msg::Health_channel_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp,
                                       std::uint64_t rt_timestamp, std::uint16_t channel_id, std::uint32_t mode)
    : Message(instance_id, monotonic_timestamp, rt_timestamp), m_channel_id(channel_id), m_mode(mode)
{}

nlohmann::json Health_channel_msg::serialize_impl() const
{
    nlohmann::json payload = nlohmann::json::object();
    payload["channel_id"] = m_channel_id;
    payload["mode"] = m_mode;
    return payload;
}

// Only the channel id is given: mode goes out as 0 and the flag as false, so a query claims to be
// valid only when the longer constructors are told so.
Health_channel_query_msg::Health_channel_query_msg(const std::string& instance_id, std::uint16_t channel_id)
    : Health_channel_msg(instance_id, channel_id, 0), m_is_valid_request(false)
{}

Health_channel_query_msg::Health_channel_query_msg(const std::string& instance_id, std::uint16_t channel_id,
                                                   std::uint32_t mode, bool is_valid_request)
    : Health_channel_msg(instance_id, channel_id, mode), m_is_valid_request(is_valid_request)
{}

Health_channel_query_msg::Health_channel_query_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp,
                                                   std::uint64_t rt_timestamp, std::uint16_t channel_id,
                                                   std::uint32_t mode, bool is_valid_request)
    : Health_channel_msg(instance_id, monotonic_timestamp, rt_timestamp, channel_id, mode),
      m_is_valid_request(is_valid_request)
{}

// Channel 3 with mode 7 and a true flag gives
// {"health_channel_msg":{"channel_id":3,"mode":7},"is_valid_request":true}.
nlohmann::json Health_channel_query_msg::serialize_impl() const
{
    nlohmann::json payload = nlohmann::json::object();
    // The class name in the call picks the parent's version; without it the call would come back
    // to this function and recurse without end.
    payload["health_channel_msg"] = Health_channel_msg::serialize_impl();
    payload["is_valid_request"] = m_is_valid_request;
    return payload;
}

std::unique_ptr<Message> deserialize_health_channel_msg(const std::string& instance_id,
                                                        std::uint64_t monotonic_timestamp, std::uint64_t rt_timestamp,
                                                        const nlohmann::json& payload)
{
    try {
        const auto channel_id = json_number<std::uint16_t>(payload.at("channel_id"));
        const auto mode = json_number<std::uint32_t>(payload.at("mode"));
        return std::make_unique<Health_channel_msg>(instance_id, monotonic_timestamp, rt_timestamp, channel_id, mode);
    } catch (const nlohmann::json::exception& error) {
        // Both handlers are needed: the library's own out_of_range derives from its exception
        // class, not from std::out_of_range.
        detail::throw_json_error(error);
    } catch (const std::out_of_range& error) {
        // A floating value no integer holds: refused, not converted.
        throw exception::Serialization_error(error.what());
    }
}

std::unique_ptr<Message> deserialize_health_channel_query_msg(const std::string& instance_id,
                                                              std::uint64_t monotonic_timestamp,
                                                              std::uint64_t rt_timestamp, const nlohmann::json& payload)
{
    try {
        // The id and mode sit one level down, so a flat payload as the plain message writes it
        // fails here on the missing key.
        const nlohmann::json channel = payload.at("health_channel_msg");
        const auto channel_id = json_number<std::uint16_t>(channel.at("channel_id"));
        const auto mode = json_number<std::uint32_t>(channel.at("mode"));
        // get<bool>() takes only a JSON boolean; a 1 or a "true" in quotes throws and ends as
        // Serialization_error.
        const auto is_valid_request = payload.at("is_valid_request").get<bool>();
        return std::make_unique<Health_channel_query_msg>(instance_id, monotonic_timestamp, rt_timestamp, channel_id,
                                                          mode, is_valid_request);
    } catch (const nlohmann::json::exception& error) {
        detail::throw_json_error(error);
    } catch (const std::out_of_range& error) {
        // A floating value no integer holds: refused, not converted.
        throw exception::Serialization_error(error.what());
    }
}

} // namespace ara::phm::ipc
