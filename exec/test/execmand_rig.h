#pragma once

// execmand as a child process of a test, with its manifests, socket folder
// and systemctl run folder in a temporary folder, the systemctl stand-in
// first on PATH and a notify socket that receives its readiness.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ara/exec/transport.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace ara::exec::test {

struct App {
    std::string name;
    // "Group/State" pairs the process runs in.
    std::vector<std::string> states;
};

// A machine manifest: groups with their states, the machine-wide time-outs
// and per-process time-outs (name, enter, exit).
struct Machine {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"MachineState", {"Startup", "Running", "Shutdown", "Restart"}}};
    int enter_ms = 2000;
    int exit_ms = 1000;
    std::vector<std::tuple<std::string, int, int>> process_timeouts;
};

std::string machine_manifest(const Machine& machine);
std::string application_manifest(const std::string& id, const std::vector<App>& apps);

// Whether the systemctl that execmand finds first on the PATH the rig gives
// it is the stand-in. Tests that make execmand reboot, reset or power off
// refuse to run otherwise.
bool systemctl_is_the_stand_in();

// The python3 interpreter for units and fake peers.
std::string python();

// Unit kinds for the stand-in's run folder.
// Connects, says hello and reports running, then waits for SIGTERM.
std::string reporting_unit();
// Never reports: stays "starting" in execmand's view.
std::string silent_unit();

// A connection to the UNIX socket at `path`; -1 (errno set) when refused or
// when the backlog stayed full for 10 s.
int try_connect(const std::string& path);

class Execmand_rig {
public:
    Execmand_rig();
    ~Execmand_rig();

    const nx::testing::Temp_dir& dir() const { return m_dir; }
    std::string manifest_dir() const { return m_dir.file("manifests"); }
    std::string socket_dir() const { return m_dir.file("sockets"); }
    std::string run_dir() const { return m_dir.file("systemd"); }
    std::string socket(const char* name) const { return socket_dir() + "/" + name; }

    void write_machine(const Machine& machine);
    void write_apps(const std::string& file, const std::vector<App>& apps);
    void add_unit(const std::string& name, const std::string& script);

    // Starts execmand (through `wrapper` when given, e.g. prlimit).
    void start(const std::vector<std::string>& arguments = {}, const std::vector<std::string>& wrapper = {},
               const std::vector<std::string>& environment = {});
    // One more execmand on the same folders, which the rig does not track.
    std::unique_ptr<nx::testing::Child_process> start_another(const std::vector<std::string>& arguments = {}) const;
    // True once READY=1 arrived on the notify socket.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    nx::testing::Child_process& process() { return *m_process; }
    // SIGTERM and the wait for the end; the exit code.
    int stop();

    // What the stand-in recorded.
    std::string calls() const;
    std::string requests() const;

    gid_t group() const { return m_group; }

private:
    nx::testing::Child_process::Options child_options(const std::vector<std::string>& environment) const;

    nx::testing::Temp_dir m_dir;
    int m_notify = -1;
    gid_t m_group;
    std::unique_ptr<nx::testing::Child_process> m_process;
};

// A client connection of the test, on one of the five sockets.
class Client {
public:
    explicit Client(const std::string& path);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd() const { return m_fd; }
    void send(const std::string& text);
    void send_raw(const std::string& bytes);
    // As send, for a connection that execmand may refuse: false, not an
    // error, when it has closed the connection before the text went out.
    bool try_send(const std::string& text);
    // The next message, or empty when none arrived in time or the peer
    // closed (then closed() is true).
    std::string next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool closed() const { return m_reset || m_reader.closed(); }

private:
    int m_fd = -1;
    bool m_reset = false;
    Frame_reader m_reader;
    std::vector<std::string> m_pending;
};

// Waits for a message that contains `fragment`, skipping others; empty
// when none came in time.
std::string next_containing(Client& client, const std::string& fragment,
                            std::chrono::milliseconds timeout = std::chrono::seconds(15));

} // namespace ara::exec::test
