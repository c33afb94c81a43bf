#pragma once

// One UDS request or response as it crosses between the DoIP transport and
// the diagnostic communication core, and the holder that carries it across
// with ownership. The payload is the UDS bytes alone, without any DoIP
// header.
//
// A message has no lock of its own: the hand-over points order the accesses
// (the transport fills the payload and its meta information before
// HandleMessage; from then on the core reads it and writes only the
// "ProtocolId" and "RequestHandle" entries on the thread that runs the
// request). A response carries the addresses of its request unchanged.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace oz::dm::dcm {

using Meta_info = std::map<std::string, std::string>;

// {channel id, handler id}: where a request came from and its response goes.
using Global_channel_id = std::pair<std::uint32_t, std::uint8_t>;

enum class Target_address_type : std::uint8_t { physical = 0, functional = 1 };

// A UDS response code: 0 positive or success, any other value the negative
// response code to send; 0xFF asks for no answer at all and is never sent.
using Uds_response_code_type = std::uint8_t;
inline constexpr Uds_response_code_type no_processing_no_response = 0xFF;

// Index into the table of meta information keys of a message.
using Meta_info_key = std::uint8_t;
inline constexpr std::array<const char*, 10> meta_info_keys{
    "SA",         "TA",          "RequestHandle", "RequestType",  "SuppPosResponse",
    "ProtocolId", "DoIPLocalIP", "DoIPLocalPort", "DoIPRemoteIP", "DoIPRemotePort"};
inline constexpr Meta_info_key meta_request_handle = 2;
inline constexpr Meta_info_key meta_supp_pos_response = 4;
inline constexpr Meta_info_key meta_protocol_id = 5;
inline constexpr Meta_info_key meta_doip_local_ip = 6;
inline constexpr Meta_info_key meta_doip_local_port = 7;
inline constexpr Meta_info_key meta_doip_remote_ip = 8;
inline constexpr Meta_info_key meta_doip_remote_port = 9;

class Uds_message {
public:
    Uds_message(std::uint16_t source_address, std::uint16_t target_address, Target_address_type type,
                Global_channel_id channel)
        : Uds_message(source_address, target_address, type, std::vector<std::uint8_t>{}, channel)
    {}
    Uds_message(std::uint16_t source_address, std::uint16_t target_address, Target_address_type type,
                std::vector<std::uint8_t>&& bytes, const Global_channel_id& channel)
        : source_address(source_address), target_address(target_address), target_address_type(type),
          global_channel_id(channel), payload(std::move(bytes)), meta_info(meta_info_template())
    {
        // Two messages are made per request: a copy of the template takes
        // its tree's shape as it is, without a key compared or a node
        // rebalanced, and the entries that vary, the last four in the map's
        // order, are then set without a search.
        auto entry = std::prev(meta_info.end(), 4);
        (entry++)->second = type != Target_address_type::physical ? "FUNC" : "PHYS";
        (entry++)->second = hex(source_address);
        (entry++)->second = get_suppress_positive_response() != 0 ? "TRUE" : "FALSE";
        entry->second = hex(target_address);
    }

    const Global_channel_id& get_global_channel() const { return global_channel_id; }
    std::uint16_t get_sa() const { return source_address; }
    std::uint16_t get_ta() const { return target_address; }
    // 0 physical; any other value is functional.
    std::uint8_t get_ta_type() const { return static_cast<std::uint8_t>(target_address_type); }
    std::vector<std::uint8_t>& get_payload() { return payload; }
    const std::vector<std::uint8_t>& get_payload() const { return payload; }
    std::span<const std::uint8_t> get_payload_view() const { return {payload.data(), payload.size()}; }
    // 0 beyond the end, so that length checks can come after the reads.
    std::uint8_t at(std::size_t position) const { return position < payload.size() ? payload[position] : 0; }
    std::uint8_t get_sid() const { return at(0); }
    std::uint8_t get_subfunction() const
    {
        return payload.size() < 2 ? 0 : static_cast<std::uint8_t>(payload[1] & 0x7F);
    }
    std::uint8_t get_suppress_positive_response() const
    {
        return payload.size() < 2 ? 0 : static_cast<std::uint8_t>((payload[1] >> 7) & 1);
    }
    const Meta_info& get_meta_info() const { return meta_info; }
    // Throws std::out_of_range for an index outside the key table.
    void set_meta_info(Meta_info_key key, const std::string& value)
    {
        if (key >= meta_info_keys.size()) {
            throw std::out_of_range("Uds_message::set_meta_info: no such key");
        }
        meta_info[meta_info_keys[key]] = value;
    }
    void add_meta_info(const Meta_info& info)
    {
        for (const auto& [key, value] : info) {
            meta_info[key] = value;
        }
    }

    std::uint16_t source_address;
    std::uint16_t target_address;
    Target_address_type target_address_type;
    Global_channel_id global_channel_id;
    std::vector<std::uint8_t> payload;
    Meta_info meta_info;

private:
    // Every key of a message, each with an empty value. In the map's order
    // the last four are RequestType, SA, SuppPosResponse and TA, the ones the
    // constructor sets. Never destroyed, so that a message made while the
    // process exits still finds it.
    static const Meta_info& meta_info_template()
    {
        static const Meta_info& keys = *new const Meta_info([] {
            Meta_info all;
            for (const char* key : meta_info_keys) {
                all.emplace(key, std::string());
            }
            return all;
        }());
        return keys;
    }
    // Lower-case hexadecimal without leading zeros, as std::hex writes it.
    static std::string hex(std::uint16_t value)
    {
        char digits[8];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
        return std::string(digits, end);
    }
};

class Uds_message_handle {
public:
    explicit Uds_message_handle(std::shared_ptr<Uds_message> message) : m_message(std::move(message)) {}

    // A new shared copy of `message`, independent of it.
    static std::unique_ptr<Uds_message_handle> create(const Uds_message& message)
    {
        return std::make_unique<Uds_message_handle>(std::make_shared<Uds_message>(message));
    }

    std::shared_ptr<Uds_message> get_message() const { return m_message; }
    std::uint16_t get_sa() const { return m_message->source_address; }
    std::uint16_t get_ta() const { return m_message->target_address; }
    Target_address_type get_ta_type() const
    {
        return m_message->target_address_type != Target_address_type::physical ? Target_address_type::functional
                                                                               : Target_address_type::physical;
    }
    // Only valid while the holder holds a message.
    std::vector<std::uint8_t>& get_payload() { return m_message->payload; }
    const std::vector<std::uint8_t>& get_payload() const { return m_message->payload; }
    // Every entry of `info` replaces or adds the entry of the same key.
    void add_meta_info(const std::shared_ptr<const Meta_info>& info)
    {
        if (!m_message || !info) {
            return;
        }
        m_message->add_meta_info(*info);
    }

private:
    std::shared_ptr<Uds_message> m_message;
};

} // namespace oz::dm::dcm
