#pragma once

// Helpers of the SD serialization tests: a handler that writes each entry it
// gets as one line of text, and builders of raw entries and options.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "oz/com/bridge/someip/sd/serialization/component.h"

namespace oz::com::bridge::someip::sd::serialization::test {

using Bytes = std::vector<std::uint8_t>;

std::string describe(const Find_service_entry& entry);
std::string describe(const Offer_service_entry& entry);
std::string describe(const Subscribe_entry& entry);
std::string describe(const Subscribe_ack_entry& entry);

class Recording_handler final : public Entry_handler {
public:
    void on_find_service_entry(const Find_service_entry& entry) override { lines.push_back(describe(entry)); }
    void on_offer_service_entry(const Offer_service_entry& entry) override { lines.push_back(describe(entry)); }
    void on_subscribe_entry(const Subscribe_entry& entry) override { lines.push_back(describe(entry)); }
    void on_subscribe_ack_entry(const Subscribe_ack_entry& entry) override { lines.push_back(describe(entry)); }

    std::vector<std::string> lines;
};

nx::com::runtime::Serialized_payload view_of(const Bytes& bytes);

// A raw 16-byte entry; `tail` is the minor version, or reserved byte, flags
// and eventgroup id as one 32-bit value.
Bytes raw_entry(std::uint8_t type, std::uint8_t first_index, std::uint8_t second_index, std::uint8_t first_count,
                std::uint8_t second_count, std::uint16_t service_id, std::uint16_t instance_id, std::uint8_t major,
                std::uint32_t ttl, std::uint32_t tail);
// A raw IPv4 address option.
Bytes raw_ipv4_option(std::uint8_t type, const std::array<std::uint8_t, 4>& address, std::uint8_t l4_protocol,
                      std::uint16_t port, std::uint16_t length = 9);
// A raw load-balancing option with `length` (5 when well formed).
Bytes raw_load_balancing(std::uint16_t length = 5);
// A payload: flags, reserved, both arrays with their lengths.
Bytes raw_payload(const std::vector<Bytes>& entries, const std::vector<Bytes>& options);

oz::com::service::net::Endpoint udp(const std::string& address, std::uint16_t port);
oz::com::service::net::Endpoint tcp(const std::string& address, std::uint16_t port);

} // namespace oz::com::bridge::someip::sd::serialization::test
