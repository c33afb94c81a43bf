/*
 * Test fixture that gives each test its own broker and storage configuration in a temporary
 * directory. SetUp probes for scapy, starts the broker, waits for its socket path and writes the
 * storage files. The application and diagmand pointers stay empty here for a derived test to fill
 * through spawn, and TearDown stops whatever was started.
 */
#pragma once
// What the end-to-end tests of diagmand share: a private svcbrokerd, a JSON
// key-value storage for diagmand, and the children that are stopped at the
// end. The outside testers speak DoIP through python3-scapy.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace oz::dm::testing {

// Tries the import in a child interpreter: a missing module ends Python with a non-zero exit code,
// which gives false, as does a failed wait.
inline bool scapy_available()
{
    nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import scapy.contrib.automotive.doip"});
    return probe.wait_for_exit() && probe.exited_with(0);
}

class Diagmand_rig : public ::testing::Test {
protected:
    using Child_process = nx::testing::Child_process;

    explicit Diagmand_rig(const std::string& prefix) : dir(prefix) {}

    void SetUp() override
    {
        if (!scapy_available()) {
            NX_SKIP_MISSING("python3-scapy is not installed");
        }
        broker = spawn({SVCBROKERD_BINARY, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode", "console"},
                       "svcbrokerd.out");
        // The broker starts asynchronously, so the children must not be spawned before its path
        // exists. A timeout here is a fatal failure, and googletest then skips the test body.
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("sm")); },
                                            std::chrono::seconds(10)));
        dir.write("kvs.json", "");
        dir.write("ara_PM.json",
                  nlohmann::json{{"kvsbackend", "json"},
                                 {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", dir.file("kvs.json")}}}}}
                      .dump());
    }

    void TearDown() override
    {
        // Clients go first and the broker last, each waited for before the next is signalled, so
        // the broker is still there while they shut down.
        for (auto* child : {diagmand.get(), application.get(), broker.get()}) {
            // googletest runs TearDown even after a skip or a fatal failure in SetUp, so each
            // pointer may still be null.
            if (child != nullptr && child->started()) {
                child->kill(SIGTERM);
                child->wait_for_exit();
            }
        }
    }

    // A child that finds the private svcbrokerd, its output in `output`.
    std::unique_ptr<Child_process> spawn(const std::vector<std::string>& arguments, const std::string& output) const
    {
        Child_process::Options options;
        options.output_path = dir.file(output);
        // Without NOTIFY_SOCKET a child cannot report readiness to a service manager that happens
        // to run the tests.
        options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        options.add_environment = {"NX_ARASVCBROKERD=" + dir.file("sm")};
        return std::make_unique<Child_process>(arguments, std::move(options));
    }

    // Declared before the children, and so destroyed after them.
    nx::testing::Temp_dir dir;
    std::unique_ptr<Child_process> broker;
    std::unique_ptr<Child_process> application;
    std::unique_ptr<Child_process> diagmand;
};

} // namespace oz::dm::testing
