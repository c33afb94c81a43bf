#pragma once

// Shared by the installer's tests: an A/B tree with its configuration in a
// temporary folder, hvsim as the hypervisor, and a loop device as a
// partition where the machine lends one.

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/installer_configuration.h"
#include "fs/file.h"
#include "hv/device_finder.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "service/test_support.h"

namespace ucm_install_test {

// Data and container locations "a" (primary) and "b" (mirror) under a
// temporary folder, with the configuration over them.
class Ab_tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ucm_test::lay_out(dir.path(), dir.file("ara_UCM.json"));
        set_polling(10, 3);
    }

    void set_polling(unsigned interval, unsigned polls)
    {
        auto document = ucm_test::configuration_for(dir.path());
        document["hv_status_poll_interval_in_millisec"] = interval;
        document["hv_status_poll_max_count"] = polls;
        nx::testing::write_file(dir.file("ara_UCM.json"), document.dump());
        config = std::make_shared<ara::ucm::Installer_configuration>(dir.file("ara_UCM.json"),
                                                                     dir.file("public.pem"), "/");
    }

    // A finder without hypervisor partitions, reading the given command line.
    std::shared_ptr<ara::ucm::hv::Device_finder> finder_with_command_line(const std::string& text) const
    {
        std::istringstream in(text);
        return std::make_shared<ara::ucm::hv::Device_finder_impl>(dir.file("no_sys"), in, dir.file("no_dev"));
    }

    nx::testing::Temp_dir dir{"ucm_install_"};
    std::shared_ptr<ara::ucm::Installer_configuration> config;
};

// hvsim with its partitions and block entries in the folder.
class Hvsim {
public:
    Hvsim(const nx::testing::Temp_dir& folder, const std::vector<std::string>& options) : dir(folder)
    {
        ara::ucm::fs::File(dir.file("hvsys")).create_directories();
        ara::ucm::fs::File(dir.file("hvdev")).create_directories();
        std::vector<std::string> arguments{HVSIM_BINARY, "--dev", dir.file("hvdev"), "--sys", dir.file("hvsys"),
                                           "--journal", dir.file("hvjournal")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        child = std::make_unique<nx::testing::Child_process>(arguments);
        EXPECT_TRUE(child->wait_for_output("ready\n")) << child->errors();
    }

    std::shared_ptr<ara::ucm::hv::Device_finder> finder(const std::string& command_line = "") const
    {
        std::istringstream in(command_line);
        return std::make_shared<ara::ucm::hv::Device_finder_impl>(dir.file("hvsys"), in, dir.file("hvdev"));
    }
    std::string storage() const { return dir.file("hvdev/hvstorage"); }
    std::string sys() const { return dir.file("hvsys"); }
    std::string dev() const { return dir.file("hvdev"); }

    // The commands seen that wait for an answer, in order.
    std::vector<std::string> answered() const
    {
        std::vector<std::string> lines;
        for (const auto& line : nx::testing::split(nx::testing::read_file(dir.file("hvjournal")), '\n')) {
            if (line.rfind("commit_update", 0) == 0 || line.rfind("finish_update", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

private:
    const nx::testing::Temp_dir& dir;
    std::unique_ptr<nx::testing::Child_process> child;
};

// A loop device over a file; empty path when none can be had (no root, no
// loop support), and then problem says why.
struct Loop_device {
    explicit Loop_device(const std::string& file)
    {
        const std::string losetup = nx::testing::find_program("losetup");
        if (losetup.empty()) {
            problem = "a loop device (losetup is not installed)";
            return;
        }
        nx::testing::Child_process attach({losetup, "-f", "--show", file});
        if (attach.wait_for_exit() && attach.exited_with(0)) {
            const auto lines = nx::testing::split(attach.output(), '\n');
            path = lines.empty() ? std::string{} : lines.front();
        }
        if (path.empty()) {
            std::string said = attach.output() + attach.errors();
            while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back())) != 0) {
                said.pop_back();
            }
            problem = "a loop device (losetup -f --show failed, root and loop support are needed): " + said;
        }
    }
    ~Loop_device() { release(); }
    Loop_device(const Loop_device&) = delete;
    Loop_device& operator=(const Loop_device&) = delete;

    void release()
    {
        if (!path.empty()) {
            nx::testing::Child_process detach({nx::testing::find_program("losetup"), "-d", path});
            detach.wait_for_exit();
            path.clear();
        }
    }

    std::string path;
    std::string problem;
};

} // namespace ucm_install_test
