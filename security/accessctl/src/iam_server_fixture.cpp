#include "iam_server_fixture.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "nx/testing/wait.h"

namespace nx::iam::testing {
namespace {

std::string make_private_run()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("no mount namespace of our own: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make mounts private: ") + std::strerror(errno);
    }
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        return std::string("cannot mount an empty /run: ") + std::strerror(errno);
    }
    // World-writable so that a server running as another user can bind there.
    for (const char* folder : {"/run/adaptive", "/run/adaptive/telm1_iam", "/run/adaptive/qlt",
                               "/run/adaptive/qlt/zelo-prid", "/run/adaptive/qlt/zelo-prid/alias-manager",
                               "/run/adaptive/qlt/zelo-prid/manifest-manager", "/run/qlt", "/run/qlt/config",
                               "/run/qlt/config/capability-query-if"}) {
        if (::mkdir(folder, 0777) != 0 || ::chmod(folder, 0777) != 0) {
            return std::string("cannot make ") + folder + ": " + std::strerror(errno);
        }
    }
    return {};
}

// Before main: unshare moves only the calling thread once others exist.
const std::string private_run_result = make_private_run();

} // namespace

const std::string& private_run_problem()
{
    return private_run_result;
}

Standin_server::Standin_server(const std::string& script, const std::string& socket, const std::string& rules,
                               const std::string& user, std::string marker)
    : m_marker(std::move(marker))
{
    std::vector<std::string> arguments{nx::testing::find_program("python3"), script, "--socket", socket, "--rules",
                                       m_dir.write("rules", rules)};
    if (!user.empty()) {
        arguments.insert(arguments.end(), {"--user", user});
    }
    m_process = std::make_unique<nx::testing::Child_process>(arguments);
    m_ready = m_process->wait_for_output("ready\n");
}

Standin_server::~Standin_server()
{
    stop();
}

void Standin_server::stop()
{
    if (m_process) {
        m_process->kill(SIGTERM);
        m_process->wait_for_exit();
        m_process.reset();
    }
}

std::size_t Standin_server::requests() const
{
    const std::string text = m_process ? m_process->output() : std::string();
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (text.compare(at, m_marker.size(), m_marker) == 0) {
            ++count;
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

bool Standin_server::wait_for_requests(std::size_t count) const
{
    return nx::testing::eventually([&] { return requests() >= count; });
}

std::size_t Standin_server::settled_requests(std::size_t expected) const
{
    wait_for_requests(expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return requests();
}

} // namespace nx::iam::testing
