#include "deserializer_impl.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "incidents.h"
#include "wire.h"

namespace oz::com::bridge::someip::sd::serialization {

namespace {

using oz::com::service::logging::Logger;
using oz::com::service::net::Endpoint;

constexpr std::size_t minimum_payload_size = 12;

// Reads a length-prefixed array; the reader is left behind it. Empty when
// the array does not fit, after logging why.
std::optional<wire::Reader> read_array(wire::Reader& payload, Logger& logger)
{
    if (payload.left() < 4) {
        logger.log(incidents::array_length_missing);
        return std::nullopt;
    }
    const std::uint32_t length = payload.u32();
    if (length > payload.left()) {
        logger.log(incidents::array_too_short);
        return std::nullopt;
    }
    const std::uint8_t* const begin = payload.take(length);
    return wire::Reader(begin, begin + length);
}

bool is_multicast(const asio::ip::address& address) noexcept { return address.is_multicast(); }

// Address, protocol and port of an address option whose length has been
// checked; empty when the protocol is none.
std::optional<Endpoint> read_body(wire::Reader& option, bool ipv4)
{
    option.skip(1);
    asio::ip::address address;
    if (ipv4) {
        asio::ip::address_v4::bytes_type bytes;
        const std::uint8_t* const raw = option.take(bytes.size());
        std::copy(raw, raw + bytes.size(), bytes.begin());
        address = asio::ip::address_v4(bytes);
    } else {
        asio::ip::address_v6::bytes_type bytes;
        const std::uint8_t* const raw = option.take(bytes.size());
        std::copy(raw, raw + bytes.size(), bytes.begin());
        address = asio::ip::address_v6(bytes);
    }
    option.skip(1);
    const std::uint8_t protocol = option.u8();
    const std::uint16_t port = option.u16();
    if (protocol == wire::l4_udp) {
        return Endpoint(asio::ip::udp::endpoint(address, port));
    }
    if (protocol == wire::l4_tcp && !is_multicast(address)) {
        return Endpoint(asio::ip::tcp::endpoint(address, port));
    }
    return std::nullopt;
}

// Parses options until the array ends or an option breaks the rules; what
// was parsed before stays.
std::vector<Any_option> parse_options(wire::Reader options, Logger& logger)
{
    std::vector<Any_option> parsed;
    while (options.left() >= 3) {
        const std::uint16_t length = options.u16();
        const std::uint8_t type = options.u8();
        if (length > options.left()) {
            break;
        }
        const std::uint8_t* const body_begin = options.take(length);
        wire::Reader body(body_begin, body_begin + length);
        Any_option option;
        switch (type) {
        case wire::option_type::load_balancing:
            if (length == 5) {
                option = make_option(Unknown_option{true});
            }
            break;
        case wire::option_type::ipv4_endpoint:
        case wire::option_type::ipv6_endpoint:
        case wire::option_type::ipv4_sd_endpoint:
        case wire::option_type::ipv6_sd_endpoint:
        case wire::option_type::ipv4_multicast:
        case wire::option_type::ipv6_multicast: {
            const bool ipv4 = (type & 0x0FU) == 0x04;
            if (length != (ipv4 ? wire::ipv4_option_length : wire::ipv6_option_length)) {
                break;
            }
            const auto endpoint = read_body(body, ipv4);
            if (!endpoint) {
                break;
            }
            const bool multicast = is_multicast(endpoint->address());
            if (type == wire::option_type::ipv4_multicast || type == wire::option_type::ipv6_multicast) {
                if (multicast && endpoint->protocol() == Endpoint::protocol_udp) {
                    option = make_option(Multicast_option{*endpoint});
                }
            } else if (!multicast) {
                if (type == wire::option_type::ipv4_endpoint || type == wire::option_type::ipv6_endpoint) {
                    option = make_option(Endpoint_option{*endpoint});
                } else {
                    option = make_option(Sd_endpoint_option{*endpoint});
                }
            }
            break;
        }
        default:
            option = make_option(Unknown_option{false});
            break;
        }
        if (!option) {
            logger.log(incidents::invalid_option);
            break;
        }
        parsed.push_back(std::move(option));
    }
    return parsed;
}

bool is_ignorable(const Option_base& option)
{
    return option.kind() == Option_kind::unknown &&
        static_cast<const Option<Unknown_option>&>(option).value().ignorable;
}

const Endpoint& endpoint_of(const Option_base& option)
{
    return static_cast<const Option<Endpoint_option>&>(option).value().endpoint;
}

// The options of both runs in order; empty when a run lies outside the
// parsed list, after logging which.
std::optional<std::vector<Any_option>> resolve(const Index_values& runs, const std::vector<Any_option>& parsed,
                                               Logger& logger)
{
    const auto in_range = [&](std::uint8_t index, std::uint8_t count) {
        return std::size_t{index} + count <= parsed.size();
    };
    const bool first = in_range(runs.first_index, runs.first_count);
    if (!first) {
        logger.log(incidents::first_run_malformed);
    }
    const bool second = in_range(runs.second_index, runs.second_count);
    if (!second) {
        logger.log(incidents::second_run_malformed);
    }
    if (!first || !second) {
        return std::nullopt;
    }
    std::vector<Any_option> options(parsed.begin() + runs.first_index,
                                    parsed.begin() + runs.first_index + runs.first_count);
    options.insert(options.end(), parsed.begin() + runs.second_index,
                   parsed.begin() + runs.second_index + runs.second_count);
    return options;
}

// Offer and subscribe entries: one UDP and one TCP endpoint at most.
template <typename Entry>
void take_endpoints(Entry& entry, const std::vector<Any_option>& options)
{
    bool broken = false;
    for (const auto& option : options) {
        if (is_ignorable(*option)) {
            continue;
        }
        if (option->kind() != Option_kind::endpoint) {
            broken = true;
            break;
        }
        const Endpoint& endpoint = endpoint_of(*option);
        auto& slot = endpoint.protocol() == Endpoint::protocol_udp ? entry.udp_endpoint : entry.tcp_endpoint;
        if (slot.has_value()) {
            broken = true;
            break;
        }
        slot = Endpoint_option{endpoint};
    }
    entry.options_valid = !broken && (entry.udp_endpoint.has_value() || entry.tcp_endpoint.has_value());
}

void take_find_options(Find_service_entry& entry, const std::vector<Any_option>& options)
{
    entry.options_valid = true;
    for (const auto& option : options) {
        if (!is_ignorable(*option)) {
            entry.options_valid = false;
            return;
        }
    }
}

void take_multicast(Subscribe_ack_entry& entry, const std::vector<Any_option>& options)
{
    entry.options_valid = true;
    for (const auto& option : options) {
        if (is_ignorable(*option)) {
            continue;
        }
        if (option->kind() != Option_kind::multicast || entry.multicast_endpoint.has_value() || entry.ttl == 0) {
            entry.options_valid = false;
            return;
        }
        entry.multicast_endpoint = static_cast<const Option<Multicast_option>&>(*option).value();
    }
}

struct Common_fields {
    Index_values runs;
    std::uint16_t service_id;
    std::uint16_t instance_id;
    std::uint8_t major_version;
    std::uint32_t ttl;
};

Common_fields read_common(wire::Reader& entry)
{
    Common_fields fields{};
    fields.runs.first_index = entry.u8();
    fields.runs.second_index = entry.u8();
    const std::uint8_t counts = entry.u8();
    fields.runs.first_count = static_cast<std::uint8_t>(counts >> 4U);
    fields.runs.second_count = static_cast<std::uint8_t>(counts & 0x0FU);
    fields.service_id = entry.u16();
    fields.instance_id = entry.u16();
    fields.major_version = entry.u8();
    fields.ttl = entry.u24();
    return fields;
}

template <typename Entry>
void read_eventgroup_tail(wire::Reader& reader, Entry& entry)
{
    reader.skip(1);
    const std::uint8_t flags = reader.u8();
    entry.initial_data_requested = (flags & 0x80U) != 0;
    entry.counter = static_cast<std::uint8_t>(flags & 0x0FU);
    entry.eventgroup_id = reader.u16();
}

template <typename Entry>
void fill_common(Entry& entry, const Common_fields& fields)
{
    entry.service_id = fields.service_id;
    entry.instance_id = fields.instance_id;
    entry.major_version = fields.major_version;
    entry.ttl = fields.ttl;
}

std::string unknown_entry_detail(std::uint8_t type, std::size_t discarded)
{
    char text[80];
    std::snprintf(text, sizeof(text), "Entry type: 0x%x - Discarded data: %zuBytes", unsigned{type}, discarded);
    return text;
}

void parse_entries(wire::Reader entries, const std::vector<Any_option>& parsed, Entry_handler& handler, Logger& logger)
{
    while (entries.left() >= wire::entry_size) {
        const std::size_t left = entries.left();
        const std::uint8_t* const entry_begin = entries.take(wire::entry_size);
        wire::Reader entry(entry_begin, entry_begin + wire::entry_size);
        const std::uint8_t type = entry.u8();
        switch (type) {
        case wire::entry_type::find_service:
        case wire::entry_type::offer_service: {
            const Common_fields fields = read_common(entry);
            const std::uint32_t minor_version = entry.u32();
            const auto options = resolve(fields.runs, parsed, logger);
            if (type == wire::entry_type::find_service) {
                Find_service_entry record;
                fill_common(record, fields);
                record.minor_version = minor_version;
                if (options) {
                    take_find_options(record, *options);
                }
                handler.on_find_service_entry(record);
            } else {
                Offer_service_entry record;
                fill_common(record, fields);
                record.minor_version = minor_version;
                if (options) {
                    take_endpoints(record, *options);
                }
                handler.on_offer_service_entry(record);
            }
            break;
        }
        case wire::entry_type::subscribe: {
            const Common_fields fields = read_common(entry);
            Subscribe_entry record;
            fill_common(record, fields);
            read_eventgroup_tail(entry, record);
            if (const auto options = resolve(fields.runs, parsed, logger)) {
                take_endpoints(record, *options);
            }
            handler.on_subscribe_entry(record);
            break;
        }
        case wire::entry_type::subscribe_ack: {
            const Common_fields fields = read_common(entry);
            Subscribe_ack_entry record;
            fill_common(record, fields);
            read_eventgroup_tail(entry, record);
            if (const auto options = resolve(fields.runs, parsed, logger)) {
                take_multicast(record, *options);
            }
            handler.on_subscribe_ack_entry(record);
            break;
        }
        default:
            logger.log(incidents::unknown_entry_type, unknown_entry_detail(type, left));
            return;
        }
    }
}

} // namespace

Deserializer_impl::Deserializer_impl(std::shared_ptr<Logger> logger) : m_logger(std::move(logger)) {}

void Deserializer_impl::deserialize(const nx::com::runtime::Serialized_payload& payload, Entry_handler& handler)
{
    const auto& view = payload.payload;
    if (view.size() < minimum_payload_size) {
        m_logger->log(incidents::payload_too_short);
        return;
    }
    wire::Reader reader(view.begin, view.end);
    reader.skip(4);
    const auto entries = read_array(reader, *m_logger);
    if (!entries) {
        return;
    }
    const auto options = read_array(reader, *m_logger);
    if (!options) {
        return;
    }
    parse_entries(*entries, parse_options(*options, *m_logger), handler, *m_logger);
}

} // namespace oz::com::bridge::someip::sd::serialization
