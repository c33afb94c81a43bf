#include "test_support.h"

#include <cstdio>

namespace oz::com::bridge::someip::sd::serialization::test {

namespace {

std::string number(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

template <typename Value>
std::string endpoint_text(const char* name, const nx::com::optional<Value>& option)
{
    return option.has_value() ? std::string(" ") + name + "=" + option.value().endpoint.to_string() : std::string();
}

template <typename Entry>
std::string common(const char* type, const Entry& entry)
{
    return std::string(type) + " valid=" + (entry.options_valid ? "1" : "0") + " service=" + number(entry.service_id) +
        " instance=" + number(entry.instance_id) + " major=" + number(entry.major_version) +
        " ttl=" + number(entry.ttl);
}

template <typename Entry>
std::string eventgroup(const Entry& entry)
{
    return " eventgroup=" + number(entry.eventgroup_id) + " counter=" + number(entry.counter) +
        " initial=" + (entry.initial_data_requested ? "1" : "0");
}

void put(Bytes& out, std::uint32_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> static_cast<unsigned>(shift)));
    }
}

} // namespace

std::string describe(const Find_service_entry& entry)
{
    return common("find", entry) + " minor=" + number(entry.minor_version);
}

std::string describe(const Offer_service_entry& entry)
{
    return common("offer", entry) + " minor=" + number(entry.minor_version) + endpoint_text("udp", entry.udp_endpoint) +
        endpoint_text("tcp", entry.tcp_endpoint);
}

std::string describe(const Subscribe_entry& entry)
{
    return common("subscribe", entry) + eventgroup(entry) + endpoint_text("udp", entry.udp_endpoint) +
        endpoint_text("tcp", entry.tcp_endpoint);
}

std::string describe(const Subscribe_ack_entry& entry)
{
    return common("ack", entry) + eventgroup(entry) + endpoint_text("multicast", entry.multicast_endpoint);
}

nx::com::runtime::Serialized_payload view_of(const Bytes& bytes)
{
    return {0, nx::com::runtime::Payload_view(std::make_shared<Bytes>(bytes))};
}

Bytes raw_entry(std::uint8_t type, std::uint8_t first_index, std::uint8_t second_index, std::uint8_t first_count,
                std::uint8_t second_count, std::uint16_t service_id, std::uint16_t instance_id, std::uint8_t major,
                std::uint32_t ttl, std::uint32_t tail)
{
    Bytes out{type, first_index, second_index, static_cast<std::uint8_t>((first_count << 4U) | second_count)};
    put(out, service_id, 2);
    put(out, instance_id, 2);
    put(out, major, 1);
    put(out, ttl, 3);
    put(out, tail, 4);
    return out;
}

Bytes raw_ipv4_option(std::uint8_t type, const std::array<std::uint8_t, 4>& address, std::uint8_t l4_protocol,
                      std::uint16_t port, std::uint16_t length)
{
    Bytes out;
    put(out, length, 2);
    out.push_back(type);
    out.push_back(0);
    out.insert(out.end(), address.begin(), address.end());
    out.push_back(0);
    out.push_back(l4_protocol);
    put(out, port, 2);
    return out;
}

Bytes raw_load_balancing(std::uint16_t length)
{
    Bytes out;
    put(out, length, 2);
    out.push_back(0x02);
    out.push_back(0);
    out.resize(out.size() + length - 1, 0x01);
    return out;
}

Bytes raw_payload(const std::vector<Bytes>& entries, const std::vector<Bytes>& options)
{
    Bytes entry_bytes;
    for (const auto& entry : entries) {
        entry_bytes.insert(entry_bytes.end(), entry.begin(), entry.end());
    }
    Bytes option_bytes;
    for (const auto& option : options) {
        option_bytes.insert(option_bytes.end(), option.begin(), option.end());
    }
    Bytes out{0x80, 0, 0, 0};
    put(out, static_cast<std::uint32_t>(entry_bytes.size()), 4);
    out.insert(out.end(), entry_bytes.begin(), entry_bytes.end());
    put(out, static_cast<std::uint32_t>(option_bytes.size()), 4);
    out.insert(out.end(), option_bytes.begin(), option_bytes.end());
    return out;
}

oz::com::service::net::Endpoint udp(const std::string& address, std::uint16_t port)
{
    return {oz::com::service::net::Endpoint::protocol_udp, address, port, 0};
}

oz::com::service::net::Endpoint tcp(const std::string& address, std::uint16_t port)
{
    return {oz::com::service::net::Endpoint::protocol_tcp, address, port, 0};
}

} // namespace oz::com::bridge::someip::sd::serialization::test
