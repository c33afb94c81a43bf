#pragma once

// The entry records that the SD state machines send and receive. A TTL holds
// the 24-bit wire value (0 means stop offer, stop subscribe or negative
// acknowledgement); only the low 4 bits of a counter go on the wire.
// `options_valid` is set by the deserializer alone.

#include <cstdint>

#include "nx/com/optional.h"
#include "oz/com/bridge/someip/sd/serialization/options.h"

namespace oz::com::bridge::someip::sd::serialization {

struct Find_service_entry {
    bool options_valid{false};
    std::uint16_t service_id{0};
    std::uint16_t instance_id{0};
    std::uint8_t major_version{0};
    std::uint32_t minor_version{0};
    std::uint32_t ttl{0};
};

struct Offer_service_entry {
    bool options_valid{false};
    std::uint16_t service_id{0};
    std::uint16_t instance_id{0};
    std::uint8_t major_version{0};
    std::uint32_t minor_version{0};
    std::uint32_t ttl{0};
    nx::com::optional<Endpoint_option> udp_endpoint;
    nx::com::optional<Endpoint_option> tcp_endpoint;
};

struct Subscribe_entry {
    bool options_valid{false};
    bool initial_data_requested{false};
    std::uint16_t service_id{0};
    std::uint16_t instance_id{0};
    std::uint8_t major_version{0};
    std::uint32_t ttl{0};
    std::uint8_t counter{0};
    std::uint16_t eventgroup_id{0};
    nx::com::optional<Endpoint_option> udp_endpoint;
    nx::com::optional<Endpoint_option> tcp_endpoint;
};

struct Subscribe_ack_entry {
    bool options_valid{false};
    bool initial_data_requested{false};
    std::uint16_t service_id{0};
    std::uint16_t instance_id{0};
    std::uint8_t major_version{0};
    std::uint32_t ttl{0};
    std::uint8_t counter{0};
    std::uint16_t eventgroup_id{0};
    nx::com::optional<Multicast_option> multicast_endpoint;
};

// The option references of one entry: two runs, each a first index and a
// count (4 bits on the wire).
struct Index_values {
    std::uint8_t first_index{0};
    std::uint8_t second_index{0};
    std::uint8_t first_count{0};
    std::uint8_t second_count{0};
};

// Receives the entries of one SD payload, in array order, synchronously. A
// record lives only during the call.
class Entry_handler : public nx::com::Interface {
public:
    virtual void on_find_service_entry(const Find_service_entry& entry) = 0;
    virtual void on_offer_service_entry(const Offer_service_entry& entry) = 0;
    virtual void on_subscribe_entry(const Subscribe_entry& entry) = 0;
    virtual void on_subscribe_ack_entry(const Subscribe_ack_entry& entry) = 0;
};

} // namespace oz::com::bridge::someip::sd::serialization
