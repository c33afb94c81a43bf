// ucm_demo: a command-line client of the running pkgmand, one step of an
// update per call, so that a person (or tools/update-demo) sees each step's
// answer and can change the system between the steps, as the system does
// between an installation and its commit.
//
//   ucm_demo <registry socket> status
//   ucm_demo <registry socket> install <package file>   "session <id> started", ...
//   ucm_demo <registry socket> commit <session id>
//   ucm_demo <registry socket> rollback <session id>
//
// Exit status: 0 when the step succeeded, 1 when pkgmand refused it or did
// not answer (the reason is printed, with the session's installation log),
// 2 for a bad command line.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "ara/ucm/PackageManagement.h"
#include "demo/find_pkgmand.h"
#include "oz/com/reachability/daemon_reachability.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using Proxy = ara::ucm::proxy::PackageManagementProxy;
using Failed = ara::ucm::PackageManagement::UCMServiceFailed;

constexpr auto answer_time = std::chrono::seconds(60);
constexpr auto find_time = std::chrono::seconds(10);
constexpr std::size_t block_size = 64 * 1024;

class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename T>
T get(nx::com::Future<T> future, const char* step)
{
    if (future.wait_for(answer_time) != std::future_status::ready) {
        throw Refused(std::string(step) + ": no answer from pkgmand");
    }
    try {
        return future.get();
    } catch (const Failed& failure) {
        throw Refused(std::string(step) + ": refused with UCMServiceFailed " + std::to_string(failure.error_code_1));
    }
}

std::string status_text(ara::ucm::events::CurrentStatusEventDataType status)
{
    return status == ara::ucm::events::CurrentStatusEventDataType::READY ? "READY" : "BUSY";
}

void print_versions(Proxy& ucm)
{
    for (const auto& version : get(ucm.GetVersions(), "GetVersions").versions) {
        std::printf("installed: %s %s\n", version.name.c_str(), version.version.c_str());
    }
    std::printf("status: %s\n", status_text(get(ucm.CurrentStatus.Get(), "CurrentStatus")).c_str());
}

void print_log(Proxy& ucm, std::uint32_t session)
{
    auto log = ucm.GetLog(session);
    if (log.wait_for(answer_time) != std::future_status::ready) {
        return;
    }
    try {
        for (const auto& entry : log.get().log) {
            std::printf("  log: %s\n", entry.message.c_str());
        }
    } catch (const std::exception&) {
        // A session without a log has nothing to add to the refusal.
    }
}

// A refused session would keep pkgmand busy for the next try: it is
// cancelled and closed, whatever each step answers.
void abandon(Proxy& ucm, std::uint32_t session)
{
    auto settle = [](nx::com::Future<void> answer) {
        if (answer.wait_for(answer_time) == std::future_status::ready) {
            try {
                answer.get();
            } catch (const std::exception&) {
                // Nothing to undo in this state.
            }
        }
    };
    settle(ucm.CancelUpdate(session));
    settle(ucm.Close(session));
    std::printf("session %u abandoned\n", session);
}

std::vector<std::uint8_t> read_package(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read the package " + path);
    }
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t install(Proxy& ucm, const std::string& path)
{
    const auto package = read_package(path);
    const std::uint32_t session = get(ucm.Start(), "Start").id;
    std::printf("session %u started\n", session);
    try {
        const auto started = get(ucm.TransferStart(session, static_cast<std::uint32_t>(package.size())), "TransferStart");
        if (started.result != ara::ucm::TransferStartResult::kSuccess) {
            throw Refused("TransferStart: result " + std::to_string(static_cast<int>(started.result)));
        }
        std::uint32_t counter = 1;
        for (std::size_t offset = 0; offset < package.size(); offset += block_size) {
            const auto begin = package.begin() + static_cast<std::ptrdiff_t>(offset);
            const auto end = package.begin() + static_cast<std::ptrdiff_t>(std::min(package.size(), offset + block_size));
            const auto sent = get(ucm.TransferData(session, {begin, end}, counter++), "TransferData");
            if (sent.result != ara::ucm::TransferDataResult::kSuccess) {
                throw Refused("TransferData: result " + std::to_string(static_cast<int>(sent.result)));
            }
        }
        std::printf("transferred %zu bytes in %u blocks\n", package.size(), counter - 1);
        const auto exited = get(ucm.TransferExit(session), "TransferExit");
        if (exited.result != ara::ucm::TransferExitResult::kSuccess) {
            throw Refused("TransferExit: result " + std::to_string(static_cast<int>(exited.result)));
        }
        std::printf("package verified\n");
        get(ucm.InstallUpdate(session), "InstallUpdate");
    } catch (const Refused&) {
        print_log(ucm, session);
        abandon(ucm, session);
        throw;
    }
    std::printf("installed, progress %u %%, status %s\n",
                static_cast<unsigned>(get(ucm.GetProgress(session), "GetProgress").progress),
                status_text(get(ucm.CurrentStatus.Get(), "CurrentStatus")).c_str());
    return session;
}

void finish(Proxy& ucm, std::uint32_t session, bool commit)
{
    try {
        if (commit) {
            get(ucm.CommitUpdate(session), "CommitUpdate");
            std::printf("session %u committed\n", session);
        }
        // Closing a session that was installed but not committed takes the
        // installation back out.
        get(ucm.Close(session), "Close");
        std::printf("session %u %s\n", session, commit ? "closed" : "rolled back");
    } catch (const Refused&) {
        print_log(ucm, session);
        throw;
    }
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s <registry socket> status | install <package> | commit <session> | rollback <session>\n",
                 program);
    return 2;
}

bool session_of(const char* text, std::uint32_t& session)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > UINT32_MAX) {
        return false;
    }
    session = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return usage(argv[0]);
    }
    const std::string_view command = argv[2];
    std::uint32_t session = 0;
    const bool with_session = command == "commit" || command == "rollback";
    if (command == "status" ? argc != 3
        : command == "install" ? argc != 4
        : with_session ? argc != 4 || !session_of(argv[3], session)
                       : true) {
        return usage(argv[0]);
    }
    ara::log::InitLogging("UCMD", "update demo client", ara::log::LogLevel::kWarn, ara::log::LogMode::kConsole);
    // The runtime ends the process when it cannot reach its registry; a
    // person learns why instead.
    if (const auto reason = oz::com::reachability::registry_unreachable("uds://" + std::string(argv[1]));
        !reason.empty()) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    try {
        oz::com::runtime::Component_singleton runtime(argv[1], false);
        const auto ucm = ucm_client::find_pkgmand(find_time);
        if (!ucm) {
            std::fprintf(stderr, "pkgmand does not offer its service at %s\n", argv[1]);
            return 1;
        }
        if (command == "status") {
            print_versions(*ucm);
        } else if (command == "install") {
            install(*ucm, argv[3]);
        } else {
            finish(*ucm, session, command == "commit");
            print_versions(*ucm);
        }
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
