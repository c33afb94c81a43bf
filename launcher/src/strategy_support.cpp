#include "strategy_support.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <iostream>

#include "ara/log/logging.h"
#include "system_call_api.h"

namespace oz::plk::launcher {

namespace {

template <typename Accept>
Directory_matches scan(const std::string& directory, Accept accept)
{
    Directory_matches result;
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) {
        std::cerr << "Launcher read from directory = " << directory << " failed " << std::endl;
        return result;
    }
    result.opened = true;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && accept(name)) {
            result.paths.push_back(directory + name);
        }
    }
    ::closedir(stream);
    std::sort(result.paths.begin(), result.paths.end());
    return result;
}

} // namespace

Directory_matches list_directory_matches(const std::string& directory, const std::string& name)
{
    return scan(directory, [&](const std::string& entry) { return entry == name; });
}

Directory_matches list_directory_suffix_matches(const std::string& directory, const std::string& suffix)
{
    return scan(directory,
                [&](const std::string& entry) { return entry.size() > suffix.size() && entry.ends_with(suffix); });
}

bool library_exists(const std::string& directory, const std::string& name)
{
    const auto matches = list_directory_matches(directory, name);
    if (matches.opened && !matches.paths.empty()) {
        ara::log::LogDebug() << "library " << matches.paths.front() << " exists";
        return true;
    }
    std::cerr << "library " << directory << "/" << name << " not exists!" << std::endl;
    return false;
}

std::vector<std::string> child_environment(const std::string& notify_path, const std::string& instance)
{
    std::vector<std::string> environment{default_path_variable};
    if (!notify_path.empty()) {
        environment.push_back("NOTIFY_SOCKET=" + notify_path);
    }
    environment.push_back("APP_INSTANCE_ID=" + instance);
    return environment;
}

pid_t start_entry(Daemon_entry& entry, System_call_api_interface* system_call, Daemon_handler_interface* handler)
{
    entry.factory = std::make_unique<Process_factory>(system_call);
    entry.process_id = entry.factory->create_process(entry.path, entry.arguments, entry.environment);
    if (entry.process_id > 0 && handler != nullptr) {
        handler->add_sender(entry.process_id);
    }
    return entry.process_id;
}

void stop_entries(const std::vector<Daemon_entry*>& entries, std::chrono::milliseconds grace)
{
    std::vector<Daemon_entry*> started;
    for (auto* entry : entries) {
        if (entry != nullptr && entry->factory && entry->process_id > 0) {
            started.push_back(entry);
        }
    }
    for (auto* entry : started) {
        ara::log::LogDebug() << "Terminating child with PID " << static_cast<std::int32_t>(entry->process_id);
        entry->factory->signal(SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (auto* entry : started) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (entry->factory->wait_for_exit(std::max(left, std::chrono::milliseconds(0)))) {
            continue;
        }
        std::cerr << "Launcher: " << entry->path << " (" << entry->process_id
                  << ") still running after the grace period, sending SIGKILL" << std::endl;
        entry->factory->signal(SIGKILL);
    }
    for (auto* entry : started) {
        if (!entry->factory->wait_for_exit(kill_wait)) {
            std::cerr << "Launcher: " << entry->path << " (" << entry->process_id << ") not reaped" << std::endl;
        }
    }
}

} // namespace oz::plk::launcher
