#pragma once

// Everything the monitor asks of the operating system beyond reading its
// files, behind one replaceable interface. Programs always run from an
// argument vector, never through a shell, and every wait for one has a
// deadline.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace platwatch {

class SystemCallAPI {
public:
    virtual ~SystemCallAPI() = default;
    // Whether the systemd unit `name` is in the state "active".
    virtual bool is_unit_active(const std::string& name) = 0;
    // Runs `argv` (argv[0] looked up on PATH) and returns its exit status;
    // -1 when it could not start, did not end within `timeout` (it is then
    // killed) or was ended by a signal.
    virtual int run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) = 0;
    // Starts `path` with the single argument `argument0` and does not wait
    // for it. The child's process id, or -errno when it could not start.
    virtual pid_t spawn_detached(const std::string& path, const std::string& argument0) = 0;
    virtual bool file_exists(const std::string& path) = 0;
    virtual bool register_sigterm_handler(std::function<void()> callback) = 0;
    virtual bool unregister_sigterm_handler(std::function<void()> callback) = 0;
    virtual bool register_sigint_handler(std::function<void()> callback) = 0;
    virtual bool unregister_sigint_handler(std::function<void()> callback) = 0;
    // Runs, on the calling thread, the callbacks of the signals that arrived
    // since the last call. The signal handler itself only marks arrivals.
    virtual void dispatch_signals() = 0;
    virtual std::string read_cmdline(unsigned int pid,
                                     const std::function<void(std::istream&, std::string&)>& reader) = 0;
    virtual int find_pid(const std::string& cmdline) = 0;
};

// The process-wide instance, made on first use.
std::shared_ptr<SystemCallAPI> system_call_api();

// Whether `name` may name a systemd unit: letters, digits and ":-_.\@",
// at most 255 characters, not empty.
bool is_valid_unit_name(const std::string& name);

// Sleeps `ms` milliseconds (nothing for 0 or less), resuming after signals.
void sleep_ms(std::int64_t ms);

} // namespace platwatch
