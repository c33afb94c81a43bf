/*
 * Books reported bytes into the keeper and turns its per-port counters into one summed record per
 * application, ready for the wire. Outgoing data runs from the keeper's snapshot through
 * get_KVS_statistics to encode_KVS_statistics; an incoming payload becomes the id and byte count
 * that report_bytes_written takes. The put and get helpers fix the byte order for both directions.
 * Nothing is stored here: counters live in the keeper, while the read-only state and the socket
 * name come from the configuration singleton.
 */
#include "services.h"

#include <limits>
#include <stdexcept>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"

namespace persistency {

namespace {

// Takes 64 bits so that an oversized length arrives unnarrowed and is refused before a byte is
// appended.
void put_u32(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::overflow_error("Calculated record length does not fit into configured length field");
    }
    // Most significant byte first: 0x0102 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The length counts bytes and no terminator follows: "A" becomes 0, 0, 0, 1, 'A'.
void put_string(std::vector<std::uint8_t>& out, const std::string& text)
{
    put_u32(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

// Does no bounds check: the caller must have made sure that offset + width lies within the input.
// A width above 8 would shift the leading bytes out.
std::uint64_t get_be(const std::vector<std::uint8_t>& in, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | in[offset + i];
    }
    return value;
}

// Lets the caller run the same start and stop sequence without asking whether a middleware is
// configured.
class Services_not_offered : public Service_offer_if {
public:
    void start_runtime(const std::string&) override {}
    void offer(Statistics_keeper&, const std::string& instance_id) override
    {
        configuration_helper::get_logger().LogWarn() << "reporting and statistics services (instance " << instance_id
                                                     << ") not offered: no communication socket configured";
    }
    void withdraw() noexcept override {}
    void release() noexcept override {}
};

} // namespace

bool report_bytes_written(Statistics_keeper& keeper, const std::string& id, std::uint64_t bytes)
{
    auto& logger = configuration_helper::get_logger();
    // Only the log lines use this copy; the keeper gets the 64-bit value.
    const auto count = static_cast<unsigned long>(bytes);
    if (id.empty()) {
        logger.LogError() << "Pkgmand_reporting_interface::report_bytes_written - Called with empty id, "
                          << ", " << count;
        return false;
    }
    if (configuration_helper::ServerConfigurationManager::get_instance().read_only_state) {
        logger.LogError()
            << "Pkgmand_reporting_interface::report_bytes_written - Fail because we are in read-only file system.";
        return false;
    }
    logger.LogInfo() << "Pkgmand_reporting_interface::report_bytes_written - " << id << ", " << count;
    // The remaining budget the keeper returns is ignored, so a report is booked even past the hard
    // limit.
    keeper.count_written_bytes(Port_key{id, "WriteStats"}, bytes);
    return true;
}

// Works on a copy taken under the keeper's lock, so the sums belong to one moment and counting
// goes on meanwhile.
KVS_statistics_map get_KVS_statistics(const Statistics_keeper& keeper)
{
    KVS_statistics_map result;
    for (const auto& [key, record] : keeper.snapshot()) {
        const auto& application = std::get<0>(key);
        auto& entry = result[application];
        entry.application_id = application;
        entry.read_bytes += record.get_read_bytes();
        entry.written_bytes += record.get_written_bytes();
        entry.set_value_count += record.get_set_value_count();
        // Totals join earlier runs with this one: 1000 earlier and 150 now give 1150.
        entry.total_read_bytes += record.get_earlier_read_bytes() + record.get_read_bytes();
        entry.total_written_bytes += record.get_earlier_written_bytes() + record.get_written_bytes();
        entry.total_set_value_count += record.get_earlier_set_value_count() + record.get_set_value_count();
        entry.soft_limit += record.get_soft_limit();
        entry.hard_limit += record.get_hard_limit();
    }
    return result;
}

std::vector<std::uint8_t> encode_KVS_statistics(const KVS_statistics_map& statistics)
{
    std::vector<std::uint8_t> entries;
    for (const auto& [key, record] : statistics) {
        put_string(entries, key);
        // Four bytes of id length, the id, and eight counters of eight bytes: 69 for "A". Must
        // change together with the list below.
        put_u32(entries, 4 + record.application_id.size() + 64);
        put_string(entries, record.application_id);
        // Same order as someip_members.
        for (const std::uint64_t value :
             {record.read_bytes, record.written_bytes, record.set_value_count, record.total_read_bytes,
              record.total_written_bytes, record.total_set_value_count, record.soft_limit, record.hard_limit}) {
            put_u64(entries, value);
        }
    }
    // The outer length counts bytes, not entries, and is known only once the entries are built.
    std::vector<std::uint8_t> payload;
    put_u32(payload, entries.size());
    payload.insert(payload.end(), entries.begin(), entries.end());
    return payload;
}

std::optional<std::pair<std::string, std::uint64_t>> decode_report_request(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < 4) {
        return std::nullopt;
    }
    const std::uint64_t length = get_be(payload, 0, 4);
    // The first test keeps the subtraction in the second from wrapping. Bytes after the counter
    // are ignored.
    if (payload.size() - 4 < length || payload.size() - 4 - length < 8) {
        return std::nullopt;
    }
    std::string id(payload.begin() + 4, payload.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    return std::make_pair(std::move(id), get_be(payload, 4 + length, 8));
}

std::unique_ptr<Service_offer_if> create_null_service_offer() { return std::make_unique<Services_not_offered>(); }

std::unique_ptr<Service_offer_if> create_service_offer()
{
    if (configuration_helper::ServerConfigurationManager::get_instance().com_socket_name.empty()) {
        return create_null_service_offer();
    }
    return create_com_service_offer();
}

} // namespace persistency
