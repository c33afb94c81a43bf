/*
 * Adds two 16-bit ids, checkpoint and supervision, to the common message. The base class keeps the
 * instance id and the time stamps, while this class supplies the type tag and its own JSON part.
 */
#pragma once

#include <cstdint>
#include <string>

#include "ara/phm/ipc/message.h"

namespace ara::phm::ipc {

// Type 0, one way: a supervision entity passed a checkpoint.
class Checkpoint_reached_msg : public Message {
public:
    // Both ids have the same type, so swapped arguments still compile: checkpoint first, then
    // supervision.
    Checkpoint_reached_msg(const std::string& instance_id, std::uint16_t checkpoint_id, std::uint16_t supervision_id);
    Checkpoint_reached_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp,
                           std::uint64_t rt_timestamp, std::uint16_t checkpoint_id, std::uint16_t supervision_id);

    Message_type get_message_type() const override { return Message_type::checkpoint_reached; }
    nlohmann::json serialize_impl() const override;

    std::uint16_t checkpoint_id() const { return m_checkpoint_id; }
    std::uint16_t supervision_id() const { return m_supervision_id; }

private:
    std::uint16_t m_checkpoint_id;
    std::uint16_t m_supervision_id;
};

} // namespace ara::phm::ipc
