#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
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

    // Member order on the wire.
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.application_id, self.read_bytes, self.written_bytes, self.set_value_count,
                        self.total_read_bytes, self.total_written_bytes, self.total_set_value_count, self.soft_limit,
                        self.hard_limit);
    }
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
// middleware. start_runtime() and offer() run on the communication start-up
// thread once the middleware's socket answered; withdraw() and release() at
// termination, after that thread ended and before the keeper goes.
class Service_offer_if {
public:
    virtual ~Service_offer_if() = default;
    // Joins the middleware whose registry listens at `com_socket_name`.
    virtual void start_runtime(const std::string& com_socket_name) = 0;
    virtual void offer(Statistics_keeper& keeper, const std::string& instance_id) = 0;
    // Withdraws what was offered, also after an offer that failed halfway;
    // no method call runs once it returns.
    virtual void withdraw() noexcept = 0;
    // Drops the service objects, then the middleware.
    virtual void release() noexcept = 0;
};

// Offers nothing and says so: for a daemon configured without a middleware
// socket.
std::unique_ptr<Service_offer_if> create_null_service_offer();
// Offers both services through the communication runtime in daemon mode.
std::unique_ptr<Service_offer_if> create_com_service_offer();
// The one the daemon configuration asks for: no middleware socket, no
// services.
std::unique_ptr<Service_offer_if> create_service_offer();

} // namespace persistency
