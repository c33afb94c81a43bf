#pragma once

// One UDS request or response as it crosses between the DoIP transport and
// the diagnostic communication core, and the holder that carries it across
// with ownership. The payload is the UDS bytes alone, without any DoIP
// header.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oz::dm::dcm {

using Meta_info = std::map<std::string, std::string>;

// {channel id, handler id}: where a request came from and its response goes.
using Global_channel_id = std::pair<std::uint32_t, std::uint8_t>;

enum class Target_address_type : std::uint8_t { physical = 0, functional = 1 };

class Uds_message {
public:
    Uds_message(std::uint16_t source_address, std::uint16_t target_address, Target_address_type type,
                Global_channel_id channel)
        : source_address(source_address), target_address(target_address), target_address_type(type),
          global_channel_id(channel)
    {}

    std::uint16_t source_address;
    std::uint16_t target_address;
    Target_address_type target_address_type;
    Global_channel_id global_channel_id;
    std::vector<std::uint8_t> payload;
    // A new message holds the keys empty; the transport fills the DoIP ones.
    Meta_info meta_info{{"RequestHandle", ""}, {"ProtocolId", ""},   {"DoIPLocalIP", ""},
                        {"DoIPLocalPort", ""}, {"DoIPRemoteIP", ""}, {"DoIPRemotePort", ""}};
};

class Uds_message_handle {
public:
    explicit Uds_message_handle(std::shared_ptr<Uds_message> message) : m_message(std::move(message)) {}

    std::shared_ptr<Uds_message> get_message() const { return m_message; }
    // Only valid while the holder holds a message.
    std::vector<std::uint8_t>& get_payload() { return m_message->payload; }
    // Every entry of `info` replaces or adds the entry of the same key.
    void add_meta_info(const std::shared_ptr<Meta_info>& info)
    {
        if (!m_message || !info) {
            return;
        }
        for (const auto& [key, value] : *info) {
            m_message->meta_info[key] = value;
        }
    }

private:
    std::shared_ptr<Uds_message> m_message;
};

} // namespace oz::dm::dcm
