/*
 * Log_capture collects records in a mutex-guarded vector for as long as it lives, and its queries
 * take the same mutex, so other threads may log while a test checks. Temp_dir creates a uniquely
 * named directory, hands out paths below it and deletes the whole tree when it goes out of scope.
 */
#pragma once

// Helpers shared by the tests of this library: a log capture and a
// temporary directory that cleans up after itself.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ara/log/common.h"
#include "configuration_helper/logger.h"
#include "oz/plk/log/capture.h"

namespace storecfg_test {

class Log_capture {
public:
    Log_capture()
    {
        // No sinks: the capture alone sees every level.
        configuration_helper::initialize_logging("TEST", "storecfg tests", ara::log::LogLevel::kVerbose,
                                                 static_cast<ara::log::LogMode>(0));
        // The callback keeps this object's address, so the destructor has to unset it and copying
        // is deleted.
        oz::plk::log::set_capture([this](const oz::plk::log::Record& record) {
            std::lock_guard lock(m_mutex);
            m_records.push_back(record);
        });
    }
    ~Log_capture() { oz::plk::log::set_capture({}); }
    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    std::vector<oz::plk::log::Record> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

    // Matches the whole text, and only in records of context "PM"; contains() inherits both
    // conditions, while contains_prefix() accepts any context.
    std::size_t count(ara::log::LogLevel level, const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_records.begin(), m_records.end(), [&](const auto& record) {
            return record.level == level && record.text == text && record.context_id == "PM";
        }));
    }

    bool contains(ara::log::LogLevel level, const std::string& text) const { return count(level, text) > 0; }

    // A record of that level whose text starts with the prefix.
    bool contains_prefix(ara::log::LogLevel level, const std::string& prefix) const
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_records.begin(), m_records.end(), [&](const auto& record) {
            // Searching backwards from position 0 can match only at the start: "ab" finds "abc"
            // but not "cab".
            return record.level == level && record.text.rfind(prefix, 0) == 0;
        });
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<oz::plk::log::Record> m_records;
};

class Temp_dir {
public:
    Temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "storecfg_test_XXXXXX").string();
        // mkdtemp overwrites the six X characters in this buffer, so afterwards the pattern is the
        // real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~Temp_dir()
    {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::filesystem::remove_all(m_path, ignored);
    }
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Replaces a file of the same name; the stream is closed on return, before the caller uses the
    // path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const auto path = file(name);
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }

private:
    std::string m_path;
};

}  // namespace storecfg_test
