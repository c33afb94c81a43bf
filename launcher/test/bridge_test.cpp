// Type 99 on the emulator's partition with the real svcbrokerd: the bridge
// takes the SOME/IP manifests it finds in its fixed manifest folder and binds
// the address of "netns0". The shipped sample manifest, placed there, makes
// the service of a local provider appear as SOME/IP-SD offers on that link.
// Everything runs in a network namespace of the test's own (netns0 is one end
// of a veth pair there) and a private root, kept by a holder process that
// the others join with nsenter.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/slow_start.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "oz/plk/partition/hosts.h"
#include "private_root.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using oz::plk::launcher::testing::Private_root;

const std::string manifest_folder = "/data/target/etc/adaptive/ara_COM/comManifest/";

TEST(Procstarter_bridge, ManifestInTheFixedFolderIsOfferedOnTheEmulatorsInterface)
{
    for (const char* program : {"nsenter", "ip", "tshark"}) {
        if (nx::testing::find_program(program).empty()) {
            NX_SKIP_MISSING(std::string(program) + " is not installed");
        }
    }
    if (!Private_root::available()) {
        NX_SKIP_MISSING("root and mount namespaces");
    }
    auto network = nx::testing::Net_namespace::create();
    if (!network) {
        NX_SKIP_MISSING("network namespaces");
    }
    // The emulator's bridge takes the first address of scope 0 on netns0;
    // without duplicate detection it is usable at once.
    ASSERT_TRUE(network->ip({"link", "add", "netns0", "type", "veth", "peer", "name", "netns0-peer"}));
    ASSERT_TRUE(network->ip({"link", "set", "netns0-peer", "up"}));
    ASSERT_TRUE(network->ip({"link", "set", "netns0", "up"}));
    ASSERT_TRUE(network->ip({"address", "add", "fd00:4::2/64", "dev", "netns0", "nodad"}));

    Private_root root(oz::plk::partition::emulator_host);
    std::filesystem::create_directories(root.path("/run/adaptive/ara_Com"));
    std::filesystem::create_directories(root.path("/usr/bin"));
    std::filesystem::create_symlink(SVCBROKERD, root.path("/usr/bin/svcbrokerd"));
    std::filesystem::create_directories(root.path(manifest_folder));
    std::filesystem::copy_file(SAMPLE_MANIFEST, root.path(manifest_folder + "someip_emulator.json"));

    auto holder_command = network->exec_prefix();
    holder_command.insert(
        holder_command.end(),
        {nx::testing::find_program("unshare"), "-m", "sh", PRIVATE_ROOT_SCRIPT, root.path(""), "sleep", "600"});
    Child_process holder(holder_command);
    ASSERT_TRUE(nx::testing::eventually([&] { return std::filesystem::exists(root.path("/run/.private_root")); }));
    const auto in_root = [&](std::vector<std::string> command) {
        const std::vector<std::string> inside{
            nx::testing::find_program("nsenter"), "-t", std::to_string(holder.pid()), "-m", "-n", "-r", "-w"};
        command.insert(command.begin(), inside.begin(), inside.end());
        return command;
    };

    const std::string registry_socket = "/var/run/adaptive/ara_Com/ara_com_sm";
    Child_process::Options quiet;
    quiet.output_path = root.path("/run/adaptive/fake/registry.out");
    Child_process registry(in_root({SVCBROKERD, "-d", "-e", registry_socket, "-g",
                                    "/var/run/adaptive/ara_Com/ara_com_gw_1_", "--log_mode", "console"}),
                           quiet);
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return std::filesystem::exists(root.path("/run/adaptive/ara_Com/ara_com_sm")); }));
    Child_process provider(in_root({BINDING_EXAMPLE, "provider", registry_socket}));

    auto tshark_command = network->exec_prefix();
    tshark_command.insert(tshark_command.end(),
                          {nx::testing::find_program("tshark"),
                           "-i",
                           "netns0",
                           "-l",
                           "-n",
                           "-f",
                           "udp port 30490",
                           "-d",
                           "udp.port==30490,someip",
                           "-Y",
                           "someipsd",
                           "-T",
                           "fields",
                           "-e",
                           "ipv6.src",
                           "-e",
                           "ipv6.dst",
                           "-e",
                           "someipsd.entry.type",
                           "-e",
                           "someipsd.entry.serviceid",
                           "-e",
                           "someipsd.entry.instanceid"});
    Child_process tshark(tshark_command);
    ASSERT_TRUE(tshark.wait_for_error("Capturing on", nx::testing::slow_start_timeout)) << tshark.errors();

    Child_process::Options manager;
    manager.add_environment = {"NOTIFY_SOCKET=/run/service_manager_notify"};
    Child_process procstarter(in_root({PROCSTARTER, "99"}), manager);
    ASSERT_TRUE(root.wait_for_ready_report()) << procstarter.errors();

    // An offer entry (type 1) of service 0x4000 instance 1, from the address
    // of netns0 to the manifest's multicast group.
    const auto offered = [&] {
        for (const auto& line : nx::testing::split(tshark.output())) {
            const auto fields = nx::testing::split(line, '\t');
            if (fields.size() >= 5 && fields[0] == "fd00:4::2" && fields[1] == "ff14::4:1" &&
                fields[2].find("0x01") != std::string::npos && fields[3].find("0x4000") != std::string::npos &&
                fields[4].find("0x0001") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(nx::testing::eventually(offered)) << tshark.output() << procstarter.errors();

    procstarter.kill(SIGTERM);
    ASSERT_TRUE(procstarter.wait_for_exit(15s));
    EXPECT_TRUE(procstarter.exited_with(0)) << procstarter.errors();
}

} // namespace
