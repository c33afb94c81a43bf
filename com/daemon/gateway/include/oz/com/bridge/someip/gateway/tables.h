#pragma once

// The id tables of the SOME/IP gateway: per service instance, SOME/IP
// method, event and eventgroup ids against the local middleware's internal
// ids (handles). Built once from the manifest and read-only afterwards; an
// internal id of 0xFFFF means "no mapping". The record at position i of a
// method or event table has internal id i (the manifest validation
// guarantees it), so internal ids index the tables directly.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nx/com/optional.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::bridge::someip::gateway {

inline constexpr std::uint16_t no_mapping = 0xFFFF;
inline constexpr std::uint16_t no_limit = 0xFFFF;

struct Method_mapping {
    std::uint16_t someip_id{0};
    std::uint16_t internal_id{no_mapping};
    // Calls of this method that may be outstanding at once.
    std::uint16_t max_pending_calls{0};
    // Milliseconds a remote call may wait for its response; 0 waits for ever.
    std::uint16_t timeout{0};
};

namespace provided_service {

struct Event_mapping {
    std::uint16_t someip_id{0};
    std::uint16_t internal_id{no_mapping};
    bool send_on_subscribe{false};
};

struct Eventgroup_mapping {
    std::uint16_t someip_id{0};
    std::uint16_t internal_id{no_mapping};
    // Subscribers from which on notifications go to the multicast group; 0
    // never.
    std::uint16_t multicast_threshold{0};
    std::uint16_t max_subscribers{0};
    std::uint64_t scope_id{0};
    std::uint8_t protocol{oz::com::service::net::Endpoint::protocol_none};
    nx::com::optional<oz::com::service::net::Endpoint> multicast_endpoint;
    std::vector<std::uint16_t> events;
};

} // namespace provided_service

namespace required_service_interface {

struct Event_mapping {
    std::uint16_t someip_id{0};
    std::uint16_t internal_id{no_mapping};
    std::uint16_t eventgroup_index{0};
};

struct Eventgroup_mapping {
    std::uint16_t someip_id{0};
    std::uint16_t internal_id{no_mapping};
    std::uint8_t protocol{oz::com::service::net::Endpoint::protocol_none};
    std::uint64_t scope_id{0};
    // Seconds, asked of SD with each subscription.
    std::uint32_t time_to_live{0};
};

} // namespace required_service_interface

// The eventgroup records followed by one not-found record, which lookups of
// an unknown id return.
template <typename Record>
class Eventgroup_table {
public:
    Eventgroup_table() = default;
    explicit Eventgroup_table(std::vector<Record> records) : m_records(std::move(records)) {}

    std::size_t size() const noexcept { return m_records.size(); }
    const Record& operator[](std::size_t index) const { return m_records[index]; }
    const Record& not_found() const noexcept { return m_not_found; }
    auto begin() const noexcept { return m_records.begin(); }
    auto end() const noexcept { return m_records.end(); }

    // The first record with that SOME/IP id, else the not-found record.
    const Record& find(std::uint16_t someip_id) const noexcept
    {
        for (const auto& record : m_records) {
            if (record.someip_id == someip_id) {
                return record;
            }
        }
        return m_not_found;
    }

private:
    std::vector<Record> m_records;
    Record m_not_found{};
};

// The first record whose SOME/IP id equals `someip_id`, else a record with
// internal id 0xFFFF.
template <typename Record>
const Record& find_id_mapping(const std::vector<Record>& table, std::uint16_t someip_id) noexcept
{
    static const Record not_found{};
    for (const auto& record : table) {
        if (record.someip_id == someip_id) {
            return record;
        }
    }
    return not_found;
}

template <typename Record>
std::optional<std::uint16_t> internal_id_of(const Record& record) noexcept
{
    if (record.internal_id == no_mapping) {
        return std::nullopt;
    }
    return record.internal_id;
}

// How many handles of that kind the local interface has: the last record's
// internal id plus one.
template <typename Record>
std::uint16_t handle_count(const std::vector<Record>& table) noexcept
{
    return table.empty() ? 0 : static_cast<std::uint16_t>(table.back().internal_id + 1);
}

namespace provided_service {

struct Configuration {
    std::string service_id;
    std::string instance_id;
    std::vector<Method_mapping> methods;
    std::vector<Event_mapping> events;
    Eventgroup_table<Eventgroup_mapping> eventgroups;
};

} // namespace provided_service

namespace required_service_interface {

struct Configuration {
    std::string service_id;
    std::string instance_id;
    std::uint16_t someip_service_id{0};
    // 0xFFFF: any instance.
    std::uint16_t someip_instance_id{0xFFFF};
    std::uint8_t major_version{0};
    // 0xFFFFFFFF: any minor version.
    std::uint32_t minor_version{0xFFFFFFFF};
    std::uint64_t max_instances{1};
    std::uint16_t request_response_delay_min{0};
    std::uint16_t request_response_delay_max{0};
    // Its protocol is the interface's transport; 255 accepts no offer.
    oz::com::service::net::Endpoint local_endpoint;
    // Given to IPv6 endpoints taken from offers.
    std::uint64_t scope_id{0};
    std::vector<Method_mapping> methods;
    std::vector<Event_mapping> events;
    Eventgroup_table<Eventgroup_mapping> eventgroups;
};

} // namespace required_service_interface

} // namespace oz::com::bridge::someip::gateway
