#pragma once

// Runs a test scenario where healthd's fixed socket folder can be used
// without touching the machine's.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ara/phm/ipc/socket_paths.h"

namespace ara::phm::test {

// The health socket's folder is fixed. The scenario runs in a forked child
// with a mount namespace of its own and a tmpfs over the run folder, so it
// never touches the machine's. nullopt when no namespace can be made.
inline std::optional<std::string> run_with_private_run_folder(const std::function<std::string()>& scenario)
{
    int result_pipe[2];
    if (::pipe(result_pipe) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result_pipe[0]);
        std::string outcome;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            outcome = "\x01";
        } else {
            const std::string target = std::filesystem::exists("/var/run/adaptive") ? "/var/run/adaptive" : "/var/run/";
            if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "mode=0755") != 0) {
                outcome = "\x01";
            } else {
                std::filesystem::create_directories(ara::phm::ipc::socket_directory);
                try {
                    outcome = scenario();
                } catch (const std::exception& error) {
                    outcome = std::string("scenario threw: ") + error.what();
                }
            }
        }
        (void)!::write(result_pipe[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(result_pipe[1]);
    std::string outcome;
    char buffer[4096];
    for (ssize_t n; (n = ::read(result_pipe[0], buffer, sizeof(buffer))) > 0;) {
        outcome.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(result_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (outcome == "\x01") {
        return std::nullopt;
    }
    return outcome;
}

} // namespace ara::phm::test
