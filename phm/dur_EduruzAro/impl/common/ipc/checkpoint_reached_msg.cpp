/*
 * Carries a checkpoint id and a supervision id between their C++ form and the JSON payload of an
 * IPC message. On the way out, the base class calls serialize_impl() to fill the payload beside
 * the header it writes itself. On the way in, the free function gets the header values already
 * read and takes only the two ids from the payload.
 */
#include "ara/phm/ipc/checkpoint_reached_msg.h"

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/json_number.h"

namespace ara::phm::ipc {

Checkpoint_reached_msg::Checkpoint_reached_msg(const std::string& instance_id, std::uint16_t checkpoint_id,
                                               std::uint16_t supervision_id)
    : Message(instance_id), m_checkpoint_id(checkpoint_id), m_supervision_id(supervision_id)
{}

// Used for a received message: it keeps the sender's timestamps, where the shorter constructor
// lets the base class stamp the current time.
Checkpoint_reached_msg::Checkpoint_reached_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp,
                                               std::uint64_t rt_timestamp, std::uint16_t checkpoint_id,
                                               std::uint16_t supervision_id)
    : Message(instance_id, monotonic_timestamp, rt_timestamp), m_checkpoint_id(checkpoint_id),
      m_supervision_id(supervision_id)
{}

nlohmann::json Checkpoint_reached_msg::serialize_impl() const
{
    nlohmann::json payload = nlohmann::json::object();
    payload["checkpoint_id"] = m_checkpoint_id;
    payload["supervision_id"] = m_supervision_id;
    return payload;
}

std::unique_ptr<Message> deserialize_checkpoint_reached_msg(const std::string& instance_id,
                                                            std::uint64_t monotonic_timestamp,
                                                            std::uint64_t rt_timestamp, const nlohmann::json& payload)
{
    try {
        // at() throws on a missing key, or on a payload that is not an object, so an incomplete
        // message is refused and no id is filled in by default.
        const auto checkpoint_id = json_number<std::uint16_t>(payload.at("checkpoint_id"));
        const auto supervision_id = json_number<std::uint16_t>(payload.at("supervision_id"));
        return std::make_unique<Checkpoint_reached_msg>(instance_id, monotonic_timestamp, rt_timestamp, checkpoint_id,
                                                        supervision_id);
    } catch (const nlohmann::json::exception& error) {
        detail::throw_json_error(error);
    } catch (const std::out_of_range& error) {
        // A floating value no integer holds: refused, not converted.
        throw exception::Serialization_error(error.what());
    }
}

} // namespace ara::phm::ipc
