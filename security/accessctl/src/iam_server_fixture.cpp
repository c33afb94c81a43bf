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
    for (const char* folder : {"/run/adaptive", "/run/adaptive/telm1_iam"}) {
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

Iam_server::Iam_server(const std::string& rules, const std::string& user)
{
    std::vector<std::string> arguments{nx::testing::find_program("python3"), IAM_STANDIN, "--socket", server_path,
                                       "--rules", m_dir.write("rules", rules)};
    if (!user.empty()) {
        arguments.insert(arguments.end(), {"--user", user});
    }
    m_process = std::make_unique<nx::testing::Child_process>(arguments);
    m_ready = m_process->wait_for_output("ready\n");
}

Iam_server::~Iam_server()
{
    stop();
}

void Iam_server::stop()
{
    if (m_process) {
        m_process->kill(SIGTERM);
        m_process->wait_for_exit();
        m_process.reset();
    }
}

std::size_t Iam_server::requests() const
{
    const std::string text = m_process ? m_process->output() : std::string();
    std::size_t count = 0;
    for (std::size_t at = text.find("request "); at != std::string::npos; at = text.find("request ", at + 1)) {
        ++count;
    }
    return count;
}

bool Iam_server::wait_for_requests(std::size_t count) const
{
    return nx::testing::eventually([&] { return requests() >= count; });
}

std::size_t Iam_server::settled_requests(std::size_t expected) const
{
    wait_for_requests(expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return requests();
}

} // namespace nx::iam::testing
