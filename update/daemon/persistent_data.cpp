#include "daemon/persistent_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "ara/log/logging.h"
#include "fs/file.h"
#include "fs/os_error.h"
#include "fs/path.h"

namespace ara::ucm {

nlohmann::json load_json_file(const std::string& path)
{
    std::ifstream in(path);
    if (!in.is_open()) {
        throw std::runtime_error("Failed to open JSON file " + path);
    }
    return nlohmann::json::parse(in);
}

std::uint32_t to_u32(const nlohmann::json& value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? 1U : 0U;
    }
    if (value.is_number_unsigned()) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!(number > 0.0)) {
            return 0;
        }
        if (number >= 4294967295.0) {
            return 4294967295U;
        }
        return static_cast<std::uint32_t>(number);
    }
    // Anything else: the library's own type error.
    return value.get<std::uint32_t>();
}

Persistent_data::Persistent_data(std::string file_path) : path(std::move(file_path))
{
    if (!fs::File(path).exists()) {
        return;
    }
    std::ifstream in(path);
    if (!in.is_open()) {
        throw std::runtime_error("Failed to open JSON file " + path);
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(in);
        if (!document.is_object()) {
            return;
        }
        std::uint32_t id = 0;
        std::string primary;
        if (document.contains("session_id")) {
            id = to_u32(document.at("session_id"));
        }
        if (document.contains("primary_data_path")) {
            primary = document.at("primary_data_path").get<std::string>();
        }
        session_id = id;
        primary_data_path = std::move(primary);
    } catch (const nlohmann::json::exception& error) {
        ara::log::LogDebug() << "Configuration data file is invalid (dropping all data): " << error.what();
    }
}

std::uint32_t Persistent_data::get_session_id() const
{
    const std::lock_guard guard(lock);
    return session_id;
}

void Persistent_data::set_session_id(std::uint32_t id)
{
    std::unique_lock guard(lock);
    session_id = id;
    const Save_outcome outcome = save_locked();
    guard.unlock();
    report(outcome);
}

std::string Persistent_data::get_primary_data_path() const
{
    const std::lock_guard guard(lock);
    return primary_data_path;
}

void Persistent_data::set_primary_data_path(const std::string& primary)
{
    std::unique_lock guard(lock);
    primary_data_path = primary;
    const Save_outcome outcome = save_locked();
    guard.unlock();
    report(outcome);
}

void Persistent_data::save() const
{
    std::unique_lock guard(lock);
    const Save_outcome outcome = save_locked();
    guard.unlock();
    report(outcome);
}

Persistent_data::Save_outcome Persistent_data::save_locked() const
{
    if (path.empty()) {
        return {};
    }
    Save_outcome outcome{write_locked(), false};
    // A disk that keeps refusing is said once, not at every session start.
    outcome.changed = outcome.problem.empty() == failing;
    failing = !outcome.problem.empty();
    return outcome;
}

// Logged after the lock is let go: nothing else is taken under it.
void Persistent_data::report(const Save_outcome& outcome) const
{
    if (!outcome.changed) {
        return;
    }
    if (!outcome.problem.empty()) {
        ara::log::LogError() << "Persistent_data::save: cannot write " << path << ": " << outcome.problem
                             << "; the values are kept in memory only";
    } else {
        ara::log::LogInfo() << "Persistent_data::save: " << path << " written again";
    }
}

std::string Persistent_data::write_locked() const
{
    nlohmann::json document = nlohmann::json::object();
    document["primary_data_path"] = primary_data_path;
    document["session_id"] = session_id;
    const std::string text = document.dump(4);

    // A torn write must never leave a file that reads back as an older
    // session id: the new content goes to a temporary file that replaces the
    // old one only once it is on storage.
    // A database folder that is not there yet must not cost the session
    // counter: without the file the next run would hand out used ids.
    try {
        fs::ensure_directory(path, true);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    const std::string temporary = path + ".tmp";
    // Never through a link put in its place: the write would land in
    // whatever file it names, and the rename would make the link the data.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0) {
        return append_os_error("open " + temporary);
    }
    std::size_t written = 0;
    std::string problem;
    while (written < text.size()) {
        const auto result = ::write(descriptor, text.data() + written, text.size() - written);
        if (result <= 0) {
            problem = result < 0 ? append_os_error("write " + temporary) : "write " + temporary + ": nothing written";
            break;
        }
        written += static_cast<std::size_t>(result);
    }
    if (problem.empty()) {
        fs::take_over_owner_and_mode(descriptor, path);
    }
    if (problem.empty() && ::fsync(descriptor) != 0) {
        problem = append_os_error("fsync " + temporary);
    }
    ::close(descriptor);
    if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) {
        problem = append_os_error("rename " + temporary);
    }
    if (!problem.empty()) {
        ::unlink(temporary.c_str());
        return problem;
    }
    const int directory = ::open(fs::Path(path).get_parent().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return {};
}

} // namespace ara::ucm
