// Every daemon the launcher and the platform's run start, as a user at a
// shell meets it: -h prints its usage, a bad option says what is wrong and
// fails, both before anything is started.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct Row {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int status;
    std::string says; // in standard output or standard error
};

TEST(Daemon_usage, HelpAndBadInputAreAnsweredBeforeAnythingStarts)
{
    nx::testing::Temp_dir dir("daemon_usage_");
    const std::string instance = "APP_INSTANCE_ID=platwatchd";
    // svcbrokerd ends with 1 after its usage, netmgmtd with 2, procstarter
    // with 1 for anything but a container type: their launchers rely on it.
    const std::vector<Row> rows{
        {SVCBROKERD, {"-h"}, {}, 1, "Usage: "},
        {SVCBROKERD, {"--no-such-option"}, {}, 1, "Invalid option."},
        {PERSISTD, {"--help"}, {}, 0, "Usage: persistd [--config FILE]"},
        {PERSISTD, {"--no-such-option"}, {}, 64, "persistd: unexpected arguments (first: '--no-such-option')"},
        {PERSISTD, {"--config"}, {}, 64, "persistd: unexpected arguments"},
        {DIAGMAND, {"-h"}, {}, 0, "Usage: diagmand [CONFIGURATION_FILE]"},
        {DIAGMAND, {"--no-such-option"}, {}, 64, "diagmand: unexpected argument '--no-such-option'"},
        {EXECMAND, {"-h"}, {}, 0, "Usage: execmand [--wait-recovery-client]"},
        {EXECMAND, {"--no-such-option"}, {}, 64, "execmand: unknown argument '--no-such-option'"},
        {HEALTHD, {"-h"}, {}, 0, "Usage: healthd [OPTION]..."},
        {HEALTHD, {"-m", "-h", "-x"}, {}, 255, "Incorrect parameters were passed to health manager."},
        {NETMGMTD, {"-h"}, {}, 2, "UDPNM command line arguments:"},
        {NETMGMTD, {"-x"}, {}, 1, "Unrecognized command line argument: -x"},
        {PKGMAND, {"--help"}, {}, 0, "Usage: pkgmand"},
        {PKGMAND, {"--no-such-option"}, {}, 64, "pkgmand: unexpected argument '--no-such-option'"},
        {PROCSTARTER, {"-h"}, {}, 1, "Usage: Process Starter [daemon]"},
        {PLATWATCHD, {"-h"}, {}, 0, "Usage: platwatchd [CONFIGURATION_FILE]"},
        {PLATWATCHD, {"--no-such-option"}, {instance}, 2, "platwatchd: unknown option '--no-such-option'"},
        {PLATWATCHD, {}, {}, 1, "platwatchd: APP_INSTANCE_ID is not set"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> command{row.program};
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        SCOPED_TRACE(command.back());
        nx::testing::Child_process::Options options;
        // Nothing must be reached: every daemon's outside peers are absent.
        options.unset_environment = {"NOTIFY_SOCKET", "APP_INSTANCE_ID"};
        options.add_environment = row.environment;
        options.add_environment.push_back("NX_ARASVCBROKERD=" + dir.file("no_sm"));
        nx::testing::Child_process child(command, options);
        ASSERT_TRUE(child.wait_for_exit(30s));
        EXPECT_EQ(child.exit_code(), row.status) << child.output() << child.errors();
        EXPECT_NE((child.output() + child.errors()).find(row.says), std::string::npos)
            << child.output() << child.errors();
    }
}

} // namespace
