/*
 * Collects log records through a capture hook and answers questions about them. The hook appends
 * to a mutex-guarded state, possibly while a test is reading. Queries start from records(), which
 * copies the list under the lock, so the filtering itself runs unlocked on a snapshot. Records add
 * up until clear(), so counts cover everything since then.
 */
#include "nx/testing/log_capture.h"

#include <algorithm>

#include "ara/log/logging.h"
#include "nx/testing/wait.h"

namespace nx::testing {

Log_capture::Log_capture()
{
    ara::log::InitLogging("TEST", "tests", ara::log::LogLevel::kVerbose, static_cast<ara::log::LogMode>(0));
    install();
}

// Skips InitLogging and leaves the process's logging set-up as it is.
Log_capture::Log_capture(Capture_only) { install(); }

Log_capture::~Log_capture() { oz::plk::log::set_capture({}); }

void Log_capture::install()
{
    // The hook holds its own copy of m_state rather than this, so it does not reach back into the
    // Log_capture object.
    oz::plk::log::set_capture([state = m_state](const Log_record& record) {
        std::lock_guard lock(state->mutex);
        state->records.push_back(record);
    });
}

std::vector<Log_record> Log_capture::records() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->records;
}

std::vector<Log_record> Log_capture::records_of(const std::string& context_id) const
{
    std::vector<Log_record> found;
    // Moving out of the records is fine here: the loop owns the copy that records() returned, and
    // the stored ones stay intact.
    for (auto& record : records()) {
        if (record.context_id == context_id) {
            found.push_back(std::move(record));
        }
    }
    return found;
}

std::vector<std::string> Log_capture::texts() const
{
    std::vector<std::string> found;
    for (auto& record : records()) {
        found.push_back(std::move(record.text));
    }
    return found;
}

void Log_capture::clear()
{
    std::lock_guard lock(m_state->mutex);
    m_state->records.clear();
}

std::vector<Log_record> Log_capture::containing(const std::string& fragment) const
{
    std::vector<Log_record> found;
    for (auto& record : records()) {
        if (record.text.find(fragment) != std::string::npos) {
            found.push_back(std::move(record));
        }
    }
    return found;
}

// Counts matching records, not occurrences: a text holding the fragment twice adds one, and an
// empty fragment matches every record.
std::size_t Log_capture::count(const std::string& fragment) const { return containing(fragment).size(); }

bool Log_capture::contains_text(const std::string& fragment) const { return count(fragment) > 0; }

bool Log_capture::contains(ara::log::LogLevel level, const std::string& fragment) const
{
    const auto all = records();
    return std::any_of(all.begin(), all.end(), [&](const Log_record& record) {
        return record.level == level && record.text.find(fragment) != std::string::npos;
    });
}

// Unlike the fragment searches, this compares the whole text, so "started" does not match "started
// twice".
std::size_t Log_capture::count_in(const std::string& context_id, ara::log::LogLevel level,
                                  const std::string& text) const
{
    const auto all = records();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Log_record& record) {
        return record.context_id == context_id && record.level == level && record.text == text;
    }));
}

bool Log_capture::contains_in(const std::string& context_id, ara::log::LogLevel level, const std::string& text) const
{
    return count_in(context_id, level, text) > 0;
}

bool Log_capture::contains_prefix(ara::log::LogLevel level, const std::string& prefix) const
{
    const auto all = records();
    return std::any_of(all.begin(), all.end(), [&](const Log_record& record) {
        // With position 0, rfind can match only at the start, so prefix "bc" is not found in
        // "abc".
        return record.level == level && record.text.rfind(prefix, 0) == 0;
    });
}

// Each check takes a new snapshot; records logged before the call count towards times as well.
bool Log_capture::wait_for(const std::string& fragment, std::size_t times) const
{
    return eventually([&] { return count(fragment) >= times; });
}

} // namespace nx::testing
