/*
 * Keeps the byte and call counters of the ports, split into this run and earlier runs, and answers
 * from them how much a port may still write. The constructor merges the limits with the previous
 * statistics into one table; counting then adds to this run's half only. Queries weigh both halves
 * against the limits unless set_flash_protection has lifted them for that port. to_json produces
 * the text from which a later run can be constructed. Public operations lock the one mutex and
 * don't call each other, since it is not recursive.
 */
#include "statistics_keeper.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "ara/log/logger.h"
#include "configuration_helper/json_elements.h"
#include "configuration_helper/logger.h"
#include "limits_files.h"
#include "oz/plk/json/checked_get.h"

namespace persistency {

// All eight arguments have the same type, so swapped ones compile unnoticed. The order is this
// run, earlier runs, then soft and hard limit.
Statistics_record::Statistics_record(std::uint64_t read_bytes_, std::uint64_t written_bytes_,
                                     std::uint64_t set_value_count_, std::uint64_t earlier_read_bytes_,
                                     std::uint64_t earlier_written_bytes_, std::uint64_t earlier_set_value_count_,
                                     std::uint64_t soft_limit_, std::uint64_t hard_limit_)
    : read_bytes(read_bytes_), written_bytes(written_bytes_), set_value_count(set_value_count_),
      earlier_read_bytes(earlier_read_bytes_), earlier_written_bytes(earlier_written_bytes_),
      earlier_set_value_count(earlier_set_value_count_), soft_limit(soft_limit_), hard_limit(hard_limit_)
{}

std::uint64_t Statistics_record::bytes_left() const noexcept
{
    // Subtracts instead of adding the two counters, whose sum could wrap. With hard 1000, written
    // 300 and earlier 600, 600 < 700 holds and 100 is left. The first condition keeps the
    // subtraction from going below zero.
    if (hard_limit > written_bytes && earlier_written_bytes < hard_limit - written_bytes) {
        return hard_limit - written_bytes - earlier_written_bytes;
    }
    return 0;
}

namespace {

using configuration_helper::for_each_element;

const Port_key daemon_key{"persistd", "io_stats"};

} // namespace

// The limits table serves as a work list: entries matched by previous statistics are taken out,
// and the rest are added at the end with zero counters.
Statistics_keeper::Statistics_keeper(const nlohmann::json& limits, const nlohmann::json& previous_statistics)
{
    Statistics_table limits_table = read_limits_table(limits);
    for_each_element(previous_statistics, [&](const nlohmann::json& element) {
        // Only objects are checked for missing members. Another kind of element goes on and raises
        // a JSON exception below.
        if (element.is_object()) {
            for (const char* name : {"application_id", "port_name", "read_bytes", "written_bytes", "set_value_count"}) {
                if (!element.contains(name)) {
                    configuration_helper::get_logger().LogWarn()
                        << "Statistics_keeper: skipping statistics element without " << name;
                    // Leaves the lambda only, so the remaining elements are still read.
                    return;
                }
            }
        }
        const Port_key key = port_key_of(element, nlohmann::json());
        // A counter beyond 64 bits raises out of the constructor as one of the
        // wrong type does, naming it.
        const auto counter = [&](const char* name) {
            return oz::plk::json::checked_get<std::uint64_t>(element.at(name), name);
        };
        const auto read = counter("read_bytes");
        const auto written = counter("written_bytes");
        const auto set_values = counter("set_value_count");
        // A port without limits keeps 0 for both, which means no budget and read-only unless its
        // protection is lifted.
        std::uint64_t soft = 0;
        std::uint64_t hard = 0;
        const auto limit = limits_table.find(key);
        if (limit != limits_table.end()) {
            soft = limit->second.get_soft_limit();
            hard = limit->second.get_hard_limit();
            limits_table.erase(limit);
        }
        // emplace keeps the first record of a duplicated key. The second finds its limits already
        // erased, but is dropped anyway.
        records.emplace(key, Statistics_record{0, 0, 0, read, written, set_values, soft, hard});
    });
    for (auto& [key, record] : limits_table) {
        records.emplace(key, record);
    }
}

Statistics_table Statistics_keeper::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return records;
}

std::uint64_t Statistics_keeper::bytes_left(const Port_key& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An unprotected port is unlimited even before it has counted anything,
    // so that a new one can be created at all.
    const auto flag = protected_ports.find(key);
    // A port without a flag counts as protected.
    if (flag != protected_ports.end() && !flag->second) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const auto record = records.find(key);
    if (record == records.end()) {
        return 0;
    }
    return record->second.bytes_left();
}

// Counts without refusing, even past the hard limit. The result comes from the limits alone and
// disregards a lifted protection.
std::uint64_t Statistics_keeper::count_written_bytes(const Port_key& key, std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Creates a zeroed record for an unknown key; the queries above only look up.
    auto& record = records[key];
    record.mutable_written_bytes() += bytes;
    return record.bytes_left();
}

void Statistics_keeper::count_read_bytes(const Port_key& key, std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    records[key].mutable_read_bytes() += bytes;
}

void Statistics_keeper::count_set_value(const Port_key& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    records[key].mutable_set_value_count() += 1;
}

bool Statistics_keeper::is_read_only(const Port_key& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto flag = protected_ports.find(key);
    if (flag != protected_ports.end() && !flag->second) {
        return false;
    }
    const auto record = records.find(key);
    if (record == records.end()) {
        return true;
    }
    const auto& r = record->second;
    // Summed without wrapping: a wrapped total would re-open a port that is
    // long past its soft limit.
    const std::uint64_t written =
        r.get_written_bytes() > std::numeric_limits<std::uint64_t>::max() - r.get_earlier_written_bytes()
        ? std::numeric_limits<std::uint64_t>::max()
        : r.get_written_bytes() + r.get_earlier_written_bytes();
    // Reaching the limit is enough: with soft 800, a total of 799 is writable and 800 is not.
    if (written >= r.get_soft_limit()) {
        configuration_helper::get_logger().LogInfo() << "application " << std::get<0>(key) << " reached soft limit";
        return true;
    }
    return false;
}

// The flag stays until the next call for the same key; the last caller wins.
void Statistics_keeper::set_flash_protection(const Port_key& key, bool flag)
{
    std::lock_guard<std::mutex> lock(mutex);
    protected_ports[key] = flag;
}

// Repeats until the daemon's count equals the length of the text containing it. For an otherwise
// empty table the sizes run 107, 109, 109: a count of 0 has one digit, 107 has three, and then the
// length settles. The size is assigned, not added, so repeated calls don't pile up. It matches
// only the compact dump() form.
nlohmann::json Statistics_keeper::to_json()
{
    std::lock_guard<std::mutex> lock(mutex);
    while (true) {
        // Created before the loop below, so that the daemon's entry is in the text from the first
        // pass on.
        auto& own = records[daemon_key];
        const std::uint64_t previous = own.get_written_bytes();
        nlohmann::json array = nlohmann::json::array();
        for (const auto& [key, record] : records) {
            array.push_back(record_to_json(record, std::get<0>(key), std::get<1>(key)));
        }
        const std::uint64_t size = array.dump().size();
        own.mutable_written_bytes() = size;
        if (size == previous) {
            return array;
        }
    }
}

} // namespace persistency
