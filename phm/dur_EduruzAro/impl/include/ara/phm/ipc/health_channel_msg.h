#pragma once

#include <cstdint>
#include <string>

#include "ara/phm/ipc/message.h"

namespace ara::phm::ipc {

// Type 1, one way: sets a health channel of the sending instance to a mode.
class Health_channel_msg : public Message {
public:
    Health_channel_msg(const std::string& instance_id, std::uint16_t channel_id, std::uint32_t mode);
    Health_channel_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp, std::uint64_t rt_timestamp,
                       std::uint16_t channel_id, std::uint32_t mode);

    Message_type get_message_type() const override { return Message_type::health_channel; }
    nlohmann::json serialize_impl() const override;

    std::uint16_t channel_id() const { return m_channel_id; }
    std::uint32_t mode() const { return m_mode; }

private:
    std::uint16_t m_channel_id;
    std::uint32_t m_mode;
};

// Type 2, request and reply: the mode of one channel. Requests carry mode 0
// and an invalid flag; a reply's flag says whether the instance owns the
// channel.
class Health_channel_query_msg : public Health_channel_msg {
public:
    Health_channel_query_msg(const std::string& instance_id, std::uint16_t channel_id);
    Health_channel_query_msg(const std::string& instance_id, std::uint16_t channel_id, std::uint32_t mode,
                             bool is_valid_request);
    Health_channel_query_msg(const std::string& instance_id, std::uint64_t monotonic_timestamp,
                             std::uint64_t rt_timestamp, std::uint16_t channel_id, std::uint32_t mode,
                             bool is_valid_request);

    Message_type get_message_type() const override { return Message_type::health_channel_query; }
    nlohmann::json serialize_impl() const override;

    bool is_valid_request() const { return m_is_valid_request; }

private:
    bool m_is_valid_request;
};

} // namespace ara::phm::ipc
