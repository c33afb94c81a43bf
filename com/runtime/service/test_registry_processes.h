#pragma once

// Tests with real processes around a registry daemon: a fresh folder under
// /tmp, the daemon listening in it, and peer programs whose standard error
// goes to "<folder>/<role>.err".

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_child_process.h"

namespace oz::com::service::test_child {

class Registry_processes : public ::testing::Test {
protected:
    static constexpr auto long_wait = std::chrono::milliseconds(std::chrono::seconds(60));

    // The folder "/tmp/<prefix>XXXXXX" and the daemon `program` in it,
    // serving "<folder>/sm" and handing out endpoints "<folder>/gw_*".
    void start_registry_daemon(const std::string& program, const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        daemon_path = dir + "/sm";
        daemon = std::make_unique<Child_process>(
            std::vector<std::string>{program, "uds://" + daemon_path, "uds://" + dir + "/gw_"}, dir + "/daemon.err");
        ASSERT_NE(daemon->read_until("ready", long_wait).find("ready"), std::string::npos) << errors("daemon");
    }

    void TearDown() override
    {
        provider.reset();
        consumer.reset();
        daemon.reset();
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }

    // `program role <daemon socket path>`.
    std::unique_ptr<Child_process> start_peer(const std::string& program, const std::string& role)
    {
        return std::make_unique<Child_process>(std::vector<std::string>{program, role, daemon_path},
                                               dir + "/" + role + ".err");
    }

    bool expect_line(Child_process& child, const std::string& line, const std::string& name)
    {
        const auto output = child.read_until(line + "\n", long_wait);
        const bool found = output.find(line + "\n") != std::string::npos;
        if (!found) {
            ADD_FAILURE() << name << " did not say \"" << line << "\"; said:\n" << output << errors(name);
        }
        return found;
    }

    // What the process `name` wrote to its standard error, for messages.
    std::string errors(const std::string& name) const
    {
        std::string text;
        if (FILE* file = std::fopen((dir + "/" + name + ".err").c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                text.append(buffer, n);
            }
            std::fclose(file);
        }
        return "\n--- " + name + " stderr ---\n" + text;
    }

    std::string dir;
    std::string daemon_path;
    std::unique_ptr<Child_process> daemon;
    std::unique_ptr<Child_process> provider;
    std::unique_ptr<Child_process> consumer;
};

} // namespace oz::com::service::test_child
