/*
 * Builds a scratch folder tree, runs programs with it as their root through unshare and the root
 * script, and reads back what they did. The constructor makes the tree and binds a datagram socket
 * that plays the service manager, and start() hands that socket's inner path to the launcher.
 * Files and fake daemons go in through write(), install_fake() and configure_fake(), before the
 * program that needs them looks for them. Results come back two ways: ready_reports() drains the
 * socket into a running count, and records() parses the files in run/adaptive/fake.
 */
#include "private_root.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace oz::plk::launcher::testing {

namespace fs = std::filesystem;

namespace {
constexpr const char* manager_socket_inside = "/run/service_manager_notify";
}

bool Private_root::available()
{
    if (::geteuid() != 0 || nx::testing::find_program("unshare").empty() ||
        nx::testing::find_program("chroot").empty()) {
        return false;
    }
    // Being root does not prove that a mount namespace may be made, so one is really made, around
    // a program that does nothing.
    nx::testing::Child_process probe({nx::testing::find_program("unshare"), "-m", "true"});
    return probe.wait_for_exit() && probe.exited_with(0);
}

Private_root::Private_root(const std::string& hostname) : m_root(m_dir.path() + "/root")
{
    // Creates run as well, which bind() below needs: it makes the socket file but no folders.
    fs::create_directories(path("/run/adaptive/fake"));
    write("/run/adaptive/hostname", hostname + "\n");
    // Non-blocking, so that ready_reports() can read until nothing waits and then return.
    m_manager_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = path(manager_socket_inside);
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(m_manager_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot bind " + socket_path);
    }
}

Private_root::~Private_root() { ::close(m_manager_socket); }

void Private_root::write(const std::string& inside, const std::string& content) const
{
    fs::create_directories(fs::path(path(inside)).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Empty content still creates the file, which is enough for a gate.
    std::ofstream(path(inside)) << content;
}

void Private_root::install_fake(const std::string& inside) const
{
    fs::create_directories(fs::path(path(inside)).parent_path());
    fs::copy_file(FAKE_DAEMON, path(inside), fs::copy_options::overwrite_existing);
}

void Private_root::configure_fake(const std::string& program, const std::string& settings) const
{
    write("/run/adaptive/fake/" + program + ".conf", settings);
}

std::unique_ptr<nx::testing::Child_process> Private_root::start(const std::vector<std::string>& arguments,
                                                                const std::vector<std::string>& prefix)
{
    std::vector<std::string> command{nx::testing::find_program("unshare"), "-m", "sh", PRIVATE_ROOT_SCRIPT, m_root};
    // The prefix lands between the script and the launcher, so a wrapper such as strace runs
    // inside the root too.
    command.insert(command.end(), prefix.begin(), prefix.end());
    command.push_back(PROCSTARTER);
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process::Options options;
    options.add_environment = {std::string("NOTIFY_SOCKET=") + manager_socket_inside,
                               "DLT_PIPE_DIR=/run/adaptive/fake"};
    return std::make_unique<nx::testing::Child_process>(command, options);
}

std::unique_ptr<nx::testing::Child_process> Private_root::start_test_case(const std::string& test_case) const
{
    nx::testing::Child_process::Options options;
    options.add_environment = {"DLT_PIPE_DIR=/run/adaptive/fake"};
    return std::make_unique<nx::testing::Child_process>(
        std::vector<std::string>{nx::testing::find_program("unshare"), "-m", "sh", PRIVATE_ROOT_SCRIPT, m_root,
                                 fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test_case,
                                 "--gtest_also_run_disabled_tests"},
        options);
}

int Private_root::ready_reports()
{
    char buffer[256];
    // Ends when nothing waits (-1) or at an empty datagram. A datagram is taken once, hence the
    // count kept in the member between calls.
    for (ssize_t n; (n = ::recv(m_manager_socket, buffer, sizeof(buffer) - 1, 0)) > 0;) {
        buffer[n] = '\0';
        if (std::strstr(buffer, "READY=1") != nullptr) {
            ++m_ready_reports;
        }
    }
    return m_ready_reports;
}

bool Private_root::wait_for_ready_report(int count)
{
    return nx::testing::eventually([&] { return ready_reports() >= count; }, std::chrono::seconds(15));
}

std::vector<Daemon_record> Private_root::records(const std::string& program) const
{
    std::vector<Daemon_record> result;
    const std::string prefix = program + ".";
    for (const auto& entry : fs::directory_iterator(path("/run/adaptive/fake"))) {
        const std::string name = entry.path().filename().string();
        // For "healthd", "healthd.412" is a record with pid 412 and "healthd.conf" is the fake's
        // settings.
        if (!name.starts_with(prefix) || name.ends_with(".conf")) {
            continue;
        }
        Daemon_record record;
        record.pid = std::stoi(name.substr(prefix.size()));
        for (const auto& line : nx::testing::split(nx::testing::read_file(entry.path().string()))) {
            const auto blank = line.find(' ');
            if (blank == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, blank);
            // Only the first blank separates, so a value keeps its own blanks.
            const std::string value = line.substr(blank + 1);
            if (key == "argv") {
                record.argv.push_back(value);
            } else if (key == "env") {
                record.env.push_back(value);
            } else if (key == "parent") {
                record.parent = std::stoi(value);
            } else if (key == "signal") {
                record.signals.push_back(std::stoi(value));
            }
        }
        result.push_back(record);
    }
    // Folder order is unspecified; pid order makes the result repeatable.
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return result;
}

bool process_exists(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold blanks or ")", so the last one counts: in "42 (a) b)
    // S 1" the state is the S two places on. No such process gives an empty text and false.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

} // namespace oz::plk::launcher::testing
