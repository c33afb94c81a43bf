#include "ara/rest/util/logger.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "ara/log/logging.h"
#include "ara/rest/allocator.h"

namespace ara::rest::util {
namespace {

using Counter_table = std::map<std::string, std::atomic<std::uint64_t>, std::less<>,
                               StdAllocator<std::pair<const std::string, std::atomic<std::uint64_t>>>>;

struct Counters {
    std::mutex mutex;
    Counter_table table{StdAllocator<std::pair<const std::string, std::atomic<std::uint64_t>>>(GetDefaultAllocator())};
};

// Never destroyed: a component may be made from a static destructor.
Counters& counters()
{
    static Counters* instance = new Counters;
    return *instance;
}

// The entry of a tag written in the code, by the tag's address: components
// made per request find theirs without the table's lock. Entries are never
// removed, and the count itself is atomic.
struct Recent_tag {
    const char* text = nullptr;
    Counter_table::value_type* entry = nullptr;
};
// One thread-local object, its address taken once per look-up: in a shared
// library every access to a thread-local is a call to find it, and the
// compiler would make that call again for every entry it looks at.
struct Recent_tags {
    std::array<Recent_tag, 8> tags;
    std::size_t next = 0;
};
thread_local Recent_tags t_recent;

[[gnu::noinline]] Recent_tags& recent_tags_of_this_thread()
{
    return t_recent;
}

Counter_table::value_type& entry_of(std::string_view name)
{
    Counters& c = counters();
    std::lock_guard lock(c.mutex);
    auto entry = c.table.find(name);
    if (entry == c.table.end()) {
        entry = c.table.emplace(std::string(name), 0).first;
    }
    return *entry;
}

} // namespace

std::atomic<bool> Logger::sIsLogLevelOverridden{false};
std::atomic<ara::log::LogLevel> Logger::sOverriddenLogLevel{ara::log::LogLevel::kOff};

std::pair<const std::string*, std::uint64_t> Logger::Count(std::string_view name)
{
    auto& entry = entry_of(name);
    return {&entry.first, entry.second.fetch_add(1, std::memory_order_relaxed)};
}

Logger::Logger(const std::string& name) : m_logger(GetDltLoggerInstance())
{
    std::tie(m_tag, m_number) = Count(name);
}

Logger::Logger(const char* name) : m_logger(GetDltLoggerInstance())
{
    Recent_tags& recent_tags = recent_tags_of_this_thread();
    for (const Recent_tag& recent : recent_tags.tags) {
        // The text as well: a library unloaded and another loaded may
        // place a different tag at the same address.
        if (recent.text == name && recent.entry->first == name) {
            m_tag = &recent.entry->first;
            m_number = recent.entry->second.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    auto& entry = entry_of(name);
    recent_tags.tags[recent_tags.next] = {name, &entry};
    recent_tags.next = (recent_tags.next + 1) % recent_tags.tags.size();
    m_tag = &entry.first;
    m_number = entry.second.fetch_add(1, std::memory_order_relaxed);
}

ara::log::Logger& Logger::GetDltLoggerInstance()
{
    static ara::log::Logger& logger = ara::log::CreateLogger("RS", "NX Halvitra REST");
    return logger;
}

std::string Logger::GetInstanceIndex(const std::string& name)
{
    return "[" + name + "~" + std::to_string(Count(name).second) + "]";
}

std::string Logger::GetInstanceId() const
{
    return "[" + *m_tag + "~" + std::to_string(m_number) + "]";
}

ara::log::LogStream Logger::open(ara::log::LogLevel level) const
{
    ara::log::LogStream stream(level, m_logger);
    // A line ara::log drops is never written: its id need not be made.
    if (m_logger.IsLogEnabled(level)) {
        stream << GetInstanceId() << ' ';
    }
    return stream;
}

void Logger::OverrideLogLevel(ara::log::LogLevel level)
{
    // The level first, so that no reader sees the flag with the old level.
    sOverriddenLogLevel.store(level);
    sIsLogLevelOverridden.store(true);
}

bool Logger::IsLogLevelOverridden()
{
    return sIsLogLevelOverridden.load();
}

ara::log::LogLevel Logger::GetOverriddenLogLevel()
{
    return sOverriddenLogLevel.load();
}

namespace {

bool platform_enabled(ara::log::LogLevel level)
{
    return ara::log::IsLogEnabled(level);
}

} // namespace

bool LogLevel::IsFatal() const
{
    return in_force ? fatal : platform_enabled(ara::log::LogLevel::kFatal);
}

bool LogLevel::IsError() const
{
    return in_force ? error : platform_enabled(ara::log::LogLevel::kError);
}

bool LogLevel::IsWarn() const
{
    return in_force ? warn : platform_enabled(ara::log::LogLevel::kWarn);
}

bool LogLevel::IsInfo() const
{
    return in_force ? info : platform_enabled(ara::log::LogLevel::kInfo);
}

bool LogLevel::IsDebug() const
{
    return in_force ? debug : platform_enabled(ara::log::LogLevel::kDebug);
}

bool LogLevel::IsVerbose() const
{
    return in_force ? verbose : platform_enabled(ara::log::LogLevel::kVerbose);
}

} // namespace ara::rest::util
