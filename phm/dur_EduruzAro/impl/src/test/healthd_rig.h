#pragma once

// healthd as a process of a test: its configuration and manifests in a
// temporary folder, a notify socket of the test for its readiness, and its
// standard error in a file. Its socket folder is fixed: run it inside
// run_with_private_run_folder (private_run_folder.h).

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace ara::phm::test {

// One application with health channel 1 (modes 0 and 1) and alive
// supervision of entity 1, and the rules given.
inline std::string alive_manifest(const std::string& id, const std::string& rules)
{
    return R"({"Application":{"Instance_id":")" + id +
           R"(","Expired_supervision_cycle_tolerance":0,)"
           R"("Health_channels":[{"Channel_id":1,"Modes":[0,1],"Mode_init_value":0}],)"
           R"("Supervision_entities":[{"Supervision_entity_id":1,"Alive_supervisions":[{"Expected_alive_indications":10,)"
           R"("Max_margin":10,"Min_margin":9,"Supervision_cycle":5,"Checkpoint_id":1}]}],"Rules":)" +
           rules + "}}";
}

// A rule whose true action list runs `actions` when `condition` turns true.
inline std::string action_rule(const std::string& condition, const std::string& actions)
{
    return R"([{"Evaluable_expression":{"Logical_operator":"or","Sub_expressions":[)" + condition +
           R"(]},"False_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[]},)"
           R"("True_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":)" +
           actions + "}}]";
}

class Healthd {
public:
    explicit Healthd(const std::vector<std::pair<std::string, std::string>>& manifests, int em_timeout_ms = 3000)
    {
        std::filesystem::create_directories(m_dir.file("manifests"));
        for (const auto& [name, text] : manifests) {
            m_dir.write("manifests/" + name, text);
        }
        m_dir.write("ara_phm.json", R"({"logging_enabled":true,"log_level":"info","watchdog_device":"/nonexistent",)"
                                    R"("supervision_cycle_length":100,"watchdog_interval":30,"em_connection_timeout":)" +
                                        std::to_string(em_timeout_ms) + R"(,"application_manifest_path":")" +
                                        m_dir.file("manifests") + "\"}");
        m_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_dir.file("notify").c_str(), sizeof(address.sun_path) - 1);
        ::bind(m_notify, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    ~Healthd() { ::close(m_notify); }

    // `environment`: more variables for healthd (NAME=value).
    void start(std::vector<std::string> options, const std::vector<std::string>& environment = {})
    {
        options.insert(options.begin(), HEALTHD_PATH);
        options.push_back("-m");
        options.push_back(m_dir.file("ara_phm.json"));
        nx::testing::Child_process::Options settings;
        settings.stderr_path = m_dir.file("stderr");
        settings.add_environment = {"NOTIFY_SOCKET=" + m_dir.file("notify"), "DLT_PIPE_DIR=" + m_dir.path()};
        settings.add_environment.insert(settings.add_environment.end(), environment.begin(), environment.end());
        m_started = std::chrono::steady_clock::now();
        m_process = std::make_unique<nx::testing::Child_process>(options, settings);
    }

    // Time from the start to READY=1; a negative value when it did not come.
    std::chrono::milliseconds ready_after(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        pollfd entry{m_notify, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
            return std::chrono::milliseconds(-1);
        }
        char buffer[128] = {};
        if (::recv(m_notify, buffer, sizeof(buffer) - 1, 0) <= 0 || std::string(buffer).find("READY=1") == std::string::npos) {
            return std::chrono::milliseconds(-1);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
    }

    std::string errors() const { return nx::testing::read_file(m_dir.file("stderr")); }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    nx::testing::Child_process& process() { return *m_process; }

private:
    nx::testing::Temp_dir m_dir{"healthd_"};
    int m_notify = -1;
    std::chrono::steady_clock::time_point m_started;
    std::unique_ptr<nx::testing::Child_process> m_process;
};

} // namespace ara::phm::test
