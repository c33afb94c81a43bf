#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "statistics_keeper.h"

namespace persistency {

// One application's statistics as the statistics service reports them.
struct KVS_statistics_record {
    std::string application_id;
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
    std::uint64_t set_value_count = 0;
    std::uint64_t total_read_bytes = 0;
    std::uint64_t total_written_bytes = 0;
    std::uint64_t total_set_value_count = 0;
    std::uint64_t soft_limit = 0;
    std::uint64_t hard_limit = 0;

    bool operator==(const KVS_statistics_record&) const = default;
};

using KVS_statistics_map = std::map<std::string, KVS_statistics_record>;

// What the reporting service does with one report: books the bytes as
// written under (id, "WriteStats"). False for an empty id or when the daemon
// runs on a read-only file system.
bool report_bytes_written(Statistics_keeper& keeper, const std::string& id, std::uint64_t bytes);

// The statistics service's answer: the keeper's snapshot summed per
// application.
KVS_statistics_map get_KVS_statistics(const Statistics_keeper& keeper);

// Payloads of the two methods (big-endian, 4-byte length fields).
std::vector<std::uint8_t> encode_KVS_statistics(const KVS_statistics_map& statistics);
// Empty when the request cannot be decoded.
std::optional<std::pair<std::string, std::uint64_t>> decode_report_request(const std::vector<std::uint8_t>& payload);

// Offers the reporting and statistics services through the communication
// middleware. Called on the communication start-up thread once the
// middleware's socket answered; withdraw() at termination, before the
// keeper goes.
class Service_offer_if {
public:
    virtual ~Service_offer_if() = default;
    virtual void offer(Statistics_keeper& keeper, const std::string& instance_id) = 0;
    virtual void withdraw() noexcept = 0;
};

// The implementation available in this build: offers nothing and says so.
std::unique_ptr<Service_offer_if> create_service_offer();

}  // namespace persistency
