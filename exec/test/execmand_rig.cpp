#include "execmand_rig.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "nx/testing/wait.h"

namespace ara::exec::test {

namespace {

// Puts the text between quotes without escaping, so names passed to the manifest builders must
// hold no quote or backslash.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string timeout_object(int enter, int exit)
{
    return "{\"Enter_timeout_value\": " + std::to_string(enter) + ", \"Exit_timeout_value\": " + std::to_string(exit) +
        "}";
}

// Turns the -1 of try_connect into an exception; the message relies on errno still being the one
// connect set.
int connect_to(const std::string& path)
{
    const int fd = try_connect(path);
    if (fd < 0) {
        throw std::runtime_error("connect " + path + ": " + std::strerror(errno));
    }
    return fd;
}

} // namespace

int try_connect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A full backlog makes connect wait: bounded, so that a test against a
    // flooded socket fails instead of hanging.
    const timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed above and one byte is held back, so the copied path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and callers read it to learn why the connection failed, so it
        // is saved and put back.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Builds the JSON by joining strings. For a group "G" with states "On" and "Off", the modes become
// {"Mode": "On"}, {"Mode": "Off"}: the separator goes before an item only when the list already
// has one. The machine-wide timeouts stand in Enter_exit_timeout, while a process with its own
// pair gets a separate mapping set.
std::string machine_manifest(const Machine& machine)
{
    std::string groups;
    for (const auto& [name, states] : machine.groups) {
        std::string modes;
        for (const auto& state : states) {
            modes += (modes.empty() ? "" : ", ") + std::string("{\"Mode\": ") + quoted(state) + "}";
        }
        groups += (groups.empty() ? "" : ", ") + std::string("{\"Function_group_name\": ") + quoted(name) +
            ", \"Mode_declarations\": [" + modes + "]}";
    }
    std::string sets;
    for (const auto& [name, enter, exit] : machine.process_timeouts) {
        sets += (sets.empty() ? "" : ", ") + std::string("{\"Process_to_machine_mappings\": [{\"Process_ref\": ") +
            quoted(name) + ", \"Process_timeout\": " + timeout_object(enter, exit) + "}]}";
    }
    return "{\"Machine_manifest\": {\"Machine_manifest_id\": \"test\", \"Enter_exit_timeout\": [" +
        timeout_object(machine.enter_ms, machine.exit_ms) + "], \"Mode_declaration_group\": [" + groups +
        "], \"Per_state_timeouts\": [], \"Process_to_machine_mapping_set\": [" + sets + "]}}";
}

// Gives each app a single startup config that lists its states as references, so an app without
// states gets an empty reference list.
std::string application_manifest(const std::string& id, const std::vector<App>& apps)
{
    std::string processes;
    for (const auto& app : apps) {
        std::string refs;
        for (const auto& state : app.states) {
            // Splits at the first slash: "G/On" yields group "G" and mode "On". With no slash,
            // find returns npos, npos + 1 wraps to 0, and the whole string lands in both fields.
            const auto slash = state.find('/');
            refs += (refs.empty() ? "" : ", ") + std::string("{\"Function_group\": ") + quoted(state.substr(0, slash)) +
                ", \"Mode\": " + quoted(state.substr(slash + 1)) + "}";
        }
        processes += (processes.empty() ? "" : ", ") + std::string("{\"Process_name\": ") + quoted(app.name) +
            ", \"Mode_dependent_startup_configs\": [{\"Mode_in_machine_instance_refs\": [" + refs + "]}]}";
    }
    return "{\"Application_manifest\": {\"Application_manifest_id\": " + quoted(id) + ", \"Process\": [" + processes +
        "]}}";
}

bool systemctl_is_the_stand_in()
{
    const std::string path = std::string(SYSTEMCTL_DIR) + "/systemctl";
    return ::access(path.c_str(), X_OK) == 0 &&
        nx::testing::read_file(path).find("Stand-in for systemd's systemctl") != std::string::npos;
}

std::string python()
{
    // The system's interpreter starts in a tenth of the time a version
    // manager's shim takes.
    return nx::testing::exists("/usr/bin/python3") ? "/usr/bin/python3" : nx::testing::find_program("python3");
}

namespace {

// Connects to the application socket and, when `report` is set, says hello
// and reports running. The unit ends with the connection, so that no unit
// outlives the execmand that started it.
std::string python_unit(bool report)
{
    // The interpreter line has to be the very first bytes of the script. Inside the raw strings
    // the \n and \0 reach Python as escapes and are turned into bytes there. Message 4000 carries
    // the instance id, 4001 the running report, and each ends with a zero byte. SIGTERM exits with
    // status 0.
    return "#!" + python() + R"(
import os, signal, socket, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(os.path.join(os.environ["SOCKET_DIR"], "application_client.0.sock"))
if )" + (report ? "True" : "False") +
        R"(:
    s.sendall(b"4000\n" + os.environ["APP_INSTANCE_ID"].encode() + b"\n\0" + b"4001\n0\n\0")
# The hello's answer comes first; the end of the connection ends the unit.
while s.recv(4096):
    pass
)";
}

} // namespace

std::string reporting_unit() { return python_unit(true); }

// Connects and stays connected but sends nothing, for tests of a process that never reports
// running.
std::string silent_unit() { return python_unit(false); }

Execmand_rig::Execmand_rig() : m_dir("execmand_"), m_group(::getgid())
{
    // Others may pass through, so that the peer checks can be tried as
    // another user.
    ::chmod(m_dir.path().c_str(), 0755);
    // mkdir does not create parents, so each parent stands before its children in this list.
    for (const auto* sub : {"manifests", "manifests/state-manager", "sockets", "systemd", "systemd/units"}) {
        ::mkdir(m_dir.file(sub).c_str(), 0755);
    }
    // Bound before any child starts, so a readiness datagram sent before wait_ready is called
    // waits in the socket's queue.
    m_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = m_dir.file("notify");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(m_notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("bind notify socket");
    }
    ::setenv("SOCKET_DIR", socket_dir().c_str(), 1);
}

Execmand_rig::~Execmand_rig()
{
    m_process.reset();
    // Units started by the stand-in run in sessions of their own.
    nx::testing::Child_process stop_units({"/bin/sh", "-c",
                                           "for f in '" + run_dir() +
                                               "'/state/*.pid; do [ -f \"$f\" ] && kill -KILL -- -$(cat \"$f\") "
                                               "2>/dev/null; done; true"});
    // Waits for the kills to be done before the members, the directory with the pid files among
    // them, are destroyed.
    stop_units.wait_for_exit();
    ::close(m_notify);
}

void Execmand_rig::write_machine(const Machine& machine)
{
    m_dir.write("manifests/machine-manifest.json", machine_manifest(machine));
}

// The file name doubles as the manifest id, so separate manifests need separate names.
void Execmand_rig::write_apps(const std::string& file, const std::vector<App>& apps)
{
    m_dir.write("manifests/state-manager/" + file, application_manifest(file, apps));
}

void Execmand_rig::add_unit(const std::string& name, const std::string& script)
{
    const auto path = m_dir.write("systemd/units/" + name, script);
    ::chmod(path.c_str(), 0755);
}

// The command is wrapper, execmand, arguments: wrapper {"w", "-x"} with arguments {"-a"} runs w -x
// execmand -a. Only the wrapper's first word is looked up as a program. On a repeated start the
// new child is created before the old handle is destroyed, so call stop() in between.
void Execmand_rig::start(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper,
                         const std::vector<std::string>& environment)
{
    std::vector<std::string> command = wrapper;
    if (!command.empty()) {
        command[0] = nx::testing::find_program(command[0]);
    }
    command.push_back(EXECMAND_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    m_process = std::make_unique<nx::testing::Child_process>(command, child_options(environment));
}

// Runs a second execmand on the same directories and sockets. The caller owns it, and stop() does
// not touch it.
std::unique_ptr<nx::testing::Child_process> Execmand_rig::start_another(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command{EXECMAND_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<nx::testing::Child_process>(command, child_options({}));
}

nx::testing::Child_process::Options Execmand_rig::child_options(const std::vector<std::string>& environment) const
{
    nx::testing::Child_process::Options options;
    const char* path = ::getenv("PATH");
    options.add_environment = {
        "MANIFEST_DIR=" + manifest_dir(),
        "SOCKET_DIR=" + socket_dir(),
        "NX_SYSTEMD_DIR=" + run_dir(),
        std::string("PATH=") + SYSTEMCTL_DIR + ":" + (path ? path : "/usr/bin:/bin"),
        "NOTIFY_SOCKET=" + m_dir.file("notify"),
        "ARAEM_SOCKET_GROUP=" + std::to_string(m_group),
        "EM_LOG_TO_STDOUT=1",
        "EM_LOG_LEVEL=5",
    };
    // A test's own value of a variable replaces the rig's.
    std::erase_if(options.add_environment, [&](const std::string& entry) {
        // The name keeps its equals sign, so that "PATH=" is not matched by an added "PATHS=x". An
        // added "EM_LOG_LEVEL=2" starts with "EM_LOG_LEVEL=" and so removes the default entry of
        // level 5.
        const auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(environment.begin(), environment.end(),
                           [&](const std::string& added) { return added.starts_with(name); });
    });
    options.add_environment.insert(options.add_environment.end(), environment.begin(), environment.end());
    return options;
}

// Takes one datagram per call and judges that one alone; a timeout and a datagram without READY=1
// both give false.
bool Execmand_rig::wait_ready(std::chrono::milliseconds timeout)
{
    pollfd entry{m_notify, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    char buffer[256] = {};
    const auto n = ::recv(m_notify, buffer, sizeof buffer - 1, 0);
    return n > 0 && std::string(buffer, static_cast<std::size_t>(n)).find("READY=1") != std::string::npos;
}

// Needs an earlier start(), as the handle is used unchecked.
int Execmand_rig::stop()
{
    m_process->kill(SIGTERM);
    m_process->wait_for_exit();
    return m_process->exit_code();
}

std::string Execmand_rig::calls() const { return nx::testing::read_file(run_dir() + "/calls"); }

std::string Execmand_rig::requests() const { return nx::testing::read_file(run_dir() + "/requests"); }

Client::Client(const std::string& path) : m_fd(connect_to(path)) {}

Client::~Client() { ::close(m_fd); }

// The terminator is built with a count because a plain "\0" literal would append nothing.
void Client::send(const std::string& text) { send_raw(text + std::string(1, '\0')); }

// Returns false when the peer has closed the connection, which some tests expect, and throws on
// other errors. MSG_NOSIGNAL keeps a closed peer from killing the test with SIGPIPE.
bool Client::try_send(const std::string& text)
{
    const std::string bytes = text + std::string(1, '\0');
    if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        return true;
    }
    if (errno == EPIPE || errno == ECONNRESET) {
        return false;
    }
    throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
}

// Adds no terminator, so a test can send partial or joined messages.
void Client::send_raw(const std::string& bytes)
{
    if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("send failed");
    }
}

// One read may deliver several messages, so the surplus waits in m_pending and is handed out in
// arrival order, even after the peer has closed. An empty result means timeout or end of
// connection; closed() tells them apart.
std::string Client::next(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    io::Io_wrapper io;
    while (m_pending.empty() && !closed()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.5 ms left counts as 0 and ends the wait. A timeout of
        // zero therefore returns only a message already buffered.
        if (left.count() <= 0) {
            return {};
        }
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            // A poll that timed out or was interrupted goes back to the deadline check, which
            // decides whether to go on.
            continue;
        }
        try {
            for (auto& text : m_reader.read(m_fd, io)) {
                m_pending.push_back(std::move(text));
            }
        } catch (const std::system_error&) {
            m_reset = true; // refused: closed with our request unread
            return {};
        }
    }
    if (m_pending.empty()) {
        return {};
    }
    auto text = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    return text;
}

// Messages without the fragment are dropped and cannot be fetched later. One deadline covers the
// whole search, so a stream of other messages does not extend it.
std::string next_containing(Client& client, const std::string& fragment, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto text = client.next(left);
        // Checked before closed(), so a matching message that arrives together with the end of the
        // connection still counts.
        if (text.find(fragment) != std::string::npos) {
            return text;
        }
        if (client.closed()) {
            return {};
        }
    }
    return {};
}

} // namespace ara::exec::test
