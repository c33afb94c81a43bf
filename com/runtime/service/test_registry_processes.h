#pragma once

// Tests with real processes around a registry daemon: a fresh folder under
// /tmp, the daemon listening in it, and peer programs whose standard error
// goes to "<folder>/<role>.err".

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::service::test_child {

using nx::testing::Child_process;

class Registry_processes : public ::testing::Test {
protected:
    static constexpr auto long_wait = std::chrono::milliseconds(std::chrono::seconds(60));

    // The folder "<temp>/<prefix>XXXXXX" and the daemon `program` in it,
    // serving "<folder>/sm" and handing out endpoints "<folder>/gw_*".
    void start_registry_daemon(const std::string& program, const std::string& prefix)
    {
        folder.emplace(prefix);
        dir = folder->path();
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
        folder.reset();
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
        return "\n--- " + name + " stderr ---\n" + nx::testing::read_file(dir + "/" + name + ".err");
    }

    std::optional<nx::testing::Temp_dir> folder;
    std::string dir;
    std::string daemon_path;
    std::unique_ptr<Child_process> daemon;
    std::unique_ptr<Child_process> provider;
    std::unique_ptr<Child_process> consumer;
};

} // namespace oz::com::service::test_child
