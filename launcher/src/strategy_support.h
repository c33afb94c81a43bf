#pragma once

// Pieces that several strategies share: folder look-ups, the child
// environment, starting an entry and the bounded stop.

#include <chrono>
#include <string>
#include <vector>

#include "daemon_entry.h"

namespace oz::plk::launcher {

class System_call_api_interface;

// Grace between SIGTERM and SIGKILL, and the bound on the reaping after it.
inline constexpr auto stop_grace = std::chrono::milliseconds(2000);
inline constexpr auto kill_wait = std::chrono::milliseconds(5000);

struct Directory_matches {
    bool opened = false;
    std::vector<std::string> paths;
};

// The entries of `directory` (ending in "/") named exactly `name`; never "."
// or "..". A name that merely contains `name` is a different file.
Directory_matches list_directory_matches(const std::string& directory, const std::string& name);

// The entries of `directory` whose names end in `suffix` (and are longer
// than it), in name order so that a command line does not depend on the
// order the file system lists them.
Directory_matches list_directory_suffix_matches(const std::string& directory, const std::string& suffix);

bool library_exists(const std::string& directory, const std::string& name);

// PATH, NOTIFY_SOCKET (left out when `notify_path` is empty) and
// APP_INSTANCE_ID.
std::vector<std::string> child_environment(const std::string& notify_path, const std::string& instance);

// Starts the entry with a new factory; its pid becomes an accepted sender
// of `handler` (when given). Returns the pid, -1 when it could not fork.
pid_t start_entry(Daemon_entry& entry, System_call_api_interface* system_call, Daemon_handler_interface* handler);

// SIGTERM to every started entry, up to `grace` for all of them to end,
// then SIGKILL to those left and up to kill_wait for their reaping. Only
// pids that are ours and not reaped are signalled.
void stop_entries(const std::vector<Daemon_entry*>& entries, std::chrono::milliseconds grace = stop_grace);

} // namespace oz::plk::launcher
