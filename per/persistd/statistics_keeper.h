#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

namespace persistency {

// (application id, port name), ordered bytewise: application first.
using Port_key = std::tuple<std::string, std::string>;

// Counters of one port for this run and all earlier runs, and its limits.
class Statistics_record {
public:
    Statistics_record() = default;
    Statistics_record(std::uint64_t read_bytes, std::uint64_t written_bytes, std::uint64_t set_value_count,
                      std::uint64_t earlier_read_bytes, std::uint64_t earlier_written_bytes,
                      std::uint64_t earlier_set_value_count, std::uint64_t soft_limit, std::uint64_t hard_limit);

    std::uint64_t get_read_bytes() const noexcept { return read_bytes; }
    std::uint64_t get_written_bytes() const noexcept { return written_bytes; }
    std::uint64_t get_set_value_count() const noexcept { return set_value_count; }
    std::uint64_t get_earlier_read_bytes() const noexcept { return earlier_read_bytes; }
    std::uint64_t get_earlier_written_bytes() const noexcept { return earlier_written_bytes; }
    std::uint64_t get_earlier_set_value_count() const noexcept { return earlier_set_value_count; }
    std::uint64_t get_soft_limit() const noexcept { return soft_limit; }
    std::uint64_t get_hard_limit() const noexcept { return hard_limit; }

    std::uint64_t& mutable_read_bytes() noexcept { return read_bytes; }
    std::uint64_t& mutable_written_bytes() noexcept { return written_bytes; }
    std::uint64_t& mutable_set_value_count() noexcept { return set_value_count; }

    // What is left of the hard limit after this and all earlier runs.
    std::uint64_t bytes_left() const noexcept;

    bool operator==(const Statistics_record& other) const = default;

private:
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
    std::uint64_t set_value_count = 0;
    std::uint64_t earlier_read_bytes = 0;
    std::uint64_t earlier_written_bytes = 0;
    std::uint64_t earlier_set_value_count = 0;
    std::uint64_t soft_limit = 0;
    std::uint64_t hard_limit = 0;
};

using Statistics_table = std::map<Port_key, Statistics_record>;

// The daemon's per-port statistics and write limits for one run. Every
// operation holds the keeper's mutex; nothing here takes another lock.
class Statistics_keeper {
public:
    Statistics_keeper(const nlohmann::json& limits, const nlohmann::json& previous_statistics);

    Statistics_keeper(const Statistics_keeper&) = delete;
    Statistics_keeper& operator=(const Statistics_keeper&) = delete;

    Statistics_table snapshot() const;
    std::uint64_t bytes_left(const Port_key& key);
    std::uint64_t count_written_bytes(const Port_key& key, std::uint64_t bytes);
    void count_read_bytes(const Port_key& key, std::uint64_t bytes);
    void count_set_value(const Port_key& key);
    bool is_read_only(const Port_key& key);
    void set_flash_protection(const Port_key& key, bool flag);
    // The statistics file content; the daemon's own entry counts the size of
    // the very text it is part of.
    nlohmann::json to_json();

private:
    mutable std::mutex mutex;
    Statistics_table records;
    std::map<Port_key, bool> protected_ports;
};

} // namespace persistency
