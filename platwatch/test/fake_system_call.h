#pragma once

// A system-call layer whose answers the test decides and which records the
// programs it was asked to run, in a journal the test can wait on.

#include <atomic>
#include <string>
#include <vector>

#include "nx/testing/journal.h"
#include "system_call.h"

namespace platwatch::test {

class Fake_system_call final : public SystemCallAPI {
public:
    std::atomic<bool> unit_active{true};
    std::atomic<int> command_status{0};
    std::atomic<bool> reset_program_exists{true};
    std::atomic<pid_t> spawn_result{4242};
    nx::testing::Journal calls;

    bool is_unit_active(const std::string& name) override
    {
        calls.add("is-active " + name);
        return unit_active.load();
    }
    int run_command(const std::vector<std::string>& argv, std::chrono::milliseconds) override
    {
        std::string text;
        for (const auto& argument : argv) {
            text += (text.empty() ? "" : " ") + argument;
        }
        calls.add(text);
        return command_status.load();
    }
    pid_t spawn_detached(const std::string& path, const std::string& argument0) override
    {
        calls.add("spawn " + path + " " + argument0);
        return spawn_result.load();
    }
    bool file_exists(const std::string&) override { return reset_program_exists.load(); }
    bool register_sigterm_handler(std::function<void()>) override { return true; }
    bool unregister_sigterm_handler(std::function<void()>) override { return true; }
    bool register_sigint_handler(std::function<void()>) override { return true; }
    bool unregister_sigint_handler(std::function<void()>) override { return true; }
    void dispatch_signals() override {}
    std::string read_cmdline(unsigned int, const std::function<void(std::istream&, std::string&)>&) override
    {
        return {};
    }
    int find_pid(const std::string&) override { return -1; }

    std::vector<std::string> commands() const
    {
        std::vector<std::string> result;
        for (const auto& line : calls.lines()) {
            if (line.rfind("is-active ", 0) != 0) {
                result.push_back(line);
            }
        }
        return result;
    }
};

} // namespace platwatch::test
