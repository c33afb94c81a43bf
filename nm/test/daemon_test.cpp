// netmgmtd run as users run it, without the communication runtime: its exit
// statuses, its PDUs as tshark decodes them, and its answers to an outside
// node's frames.
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>
#include "daemon_fixture.h"
#include "nx/testing/skip.h"

namespace oz::udpnm {
namespace {

using namespace testing;
using nx::testing::Child_process;

TEST(Netmgmtd, bad_command_lines_and_missing_configuration)
{
    nx::testing::Temp_dir dir("nm_cli_");
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    const std::vector<Row> rows{
        {{"-x"}, 1, "Unrecognized command line argument: -x\nPlease type -h for usage information\n"},
        {{"-c"}, 1, "Invalid startup option: -c expects a valid argument!\nPlease type -h for usage information\n"},
        {{"-h"}, 2, "UDPNM command line arguments:\n"},
        {{"-nocom", "-noem", "-nodlt", "-logstd", "-c", dir.file("missing.json")},
         1,
         "[FATAL ERROR] Could not access UDPNM configuration: " + dir.file("missing.json") +
             "\n[FATAL ERROR] Failed to initialize UDPNM\n"},
        // No communication daemon: said on one line, not an abort.
        {{"-noem", "-nodlt", "-logstd", "-c", dir.file("missing.json")},
         1,
         "[FATAL ERROR] the communication daemon (svcbrokerd) is not reachable at " + dir.file("sm") +
             ": No such file or directory\n[FATAL ERROR] Failed to initialize UDPNM\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> arguments{NETMGMTD_BINARY};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        Child_process::Options options;
        options.add_environment = {"NX_ARASVCBROKERD=" + dir.file("sm")};
        Child_process daemon(arguments, options);
        ASSERT_TRUE(daemon.wait_for_exit(10s));
        EXPECT_EQ(daemon.exit_code(), row.status) << row.arguments[0];
        EXPECT_NE(daemon.output().find(row.output), std::string::npos) << daemon.output();
    }
}

TEST(Netmgmtd, a_refused_configuration_ends_the_start)
{
    nx::testing::Temp_dir dir("nm_cfg_");
    auto config = daemon_json(1, {channel_json(0, 0x21)},
                              {socket_json("239.77.0.1", 30500, 0, ""), socket_json("239.77.0.1", 30500, 1, "")});
    config["udpnm"]["AdaptiveUdpNmChanConfig"][0]["MsgCycleTime"] = 0;
    dir.write("nm.json", config.dump());
    Child_process daemon({NETMGMTD_BINARY, "-nocom", "-noem", "-nodlt", "-logstd", "-c", dir.file("nm.json")});
    ASSERT_TRUE(daemon.wait_for_exit(10s));
    EXPECT_EQ(daemon.exit_code(), 1);
    EXPECT_NE(daemon.output().find("[FATAL ERROR] Invalid configuration value for MsgCycleTime: 0 (shall be above 0). "
                                   "ChannelId = 0\n[FATAL ERROR] Failed to parse UDPNM configuration file\n"),
              std::string::npos)
        << daemon.output();
}

using Netmgmtd_on_a_link = Two_hosts;

json one_channel(const std::string& device)
{
    return daemon_json(1, {channel_json(0, 0x21)},
                       {socket_json("239.77.0.1", 30500, 0, device), socket_json("239.77.0.1", 30500, 1, device)});
}

// The requested channel sends from its network mode on: the active wake-up
// bit, its node id and unset user data, first after the cycle offset (5
// cycles of 10 ms), then every cycle time (10 cycles).
TEST_F(Netmgmtd_on_a_link, sends_nm_pdus_that_tshark_decodes)
{
    start_tshark(30500);
    auto& daemon = start_daemon(*a, one_channel("veth0"), {"-nocom", "-noem", "-nodlt", "-logstd", "-request", "1"});
    ASSERT_TRUE(daemon.wait_for_output("Nm_NetworkMode entered for channel 0", 10s)) << daemon.output();
    const double network_mode = now();
    ASSERT_TRUE(nx::testing::eventually([&] { return decoded().size() >= 5; }, 10s)) << tshark->output();
    const auto pdus = decoded();
    for (const auto& pdu : pdus) {
        EXPECT_EQ(pdu.source, "10.77.0.1");
        EXPECT_EQ(pdu.control, "0x10");
        EXPECT_EQ(pdu.node, "33");
        EXPECT_EQ(pdu.user_data, "ffffffffffff");
    }
    // The capture's times are the link's; the test sees the line of the
    // network mode some scheduling delays after the daemon wrote it. A PDU
    // sent at once would still come before that; the offset's own timing is
    // the module's stepped test's.
    const double first_offset = pdus[0].time - network_mode;
    EXPECT_GT(first_offset, 0.0);
    EXPECT_LT(first_offset, 0.3);
    // Ticks keep their schedule, so no two PDUs of a 100 ms cycle come
    // closer than nine ticks, less what one send was held on loaded cores;
    // a late tick stretches only its own gap, which the average evens out.
    for (std::size_t i = 1; i < pdus.size(); ++i) {
        EXPECT_GT(pdus[i].time - pdus[i - 1].time, 0.05) << i;
        EXPECT_LT(pdus[i].time - pdus[i - 1].time, 0.5) << i;
    }
    const double cycle = (pdus.back().time - pdus.front().time) / static_cast<double>(pdus.size() - 1);
    EXPECT_GT(cycle, 0.08);
    EXPECT_LT(cycle, 0.2);

    // Stopped by SIGTERM within a second, exit status 0.
    const auto stop = std::chrono::steady_clock::now();
    daemon.kill(SIGTERM);
    ASSERT_TRUE(daemon.wait_for_exit(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 1s);
    EXPECT_EQ(daemon.exit_code(), 0);
    EXPECT_NE(daemon.output().find("UDPNM daemon stopped with success"), std::string::npos);
}

TEST_F(Netmgmtd_on_a_link, an_unrequested_daemon_stays_silent)
{
    start_tshark(30500);
    auto& daemon = start_daemon(*a, one_channel("veth0"), {"-nocom", "-noem", "-nodlt", "-logstd"});
    ASSERT_TRUE(daemon.wait_for_output("UDPNM daemon is in running state", 10s)) << daemon.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(decoded().empty()) << tshark->output();
}

// A stop signal meets the start: the daemon is held in its start by a
// configuration that is a FIFO nobody writes yet. SIGTERM then is ignored
// (the daemon goes on and runs), the next one stops it with status 0, and a
// SIGINT right behind it, while it stops, changes nothing.
TEST_F(Netmgmtd_on_a_link, a_stop_signal_during_the_start_is_ignored)
{
    const std::string fifo = dir.file("held.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    nx::testing::Child_process::Options options;
    options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
    daemons.push_back(std::make_unique<Child_process>(
        in(*a, {NETMGMTD_BINARY, "-c", fifo, "-nocom", "-noem", "-nodlt", "-logstd"}), options));
    auto& daemon = *daemons.back();
    ASSERT_TRUE(daemon.wait_for_output("Accessing UDPNM configuration ...", 10s)) << daemon.output();
    // The signal comes while the daemon waits in the open of its FIFO.
    const auto blocked_in_open = [&] {
        std::ifstream syscall("/proc/" + std::to_string(daemon.pid()) + "/syscall");
        long number = -1;
        syscall >> number;
        return number == SYS_openat || number == SYS_open;
    };
    // The signal has reached the daemon before the FIFO is opened: taken
    // already, or waiting (blocked) for the daemon to take it.
    const auto reached = [&] {
        std::ifstream status("/proc/" + std::to_string(daemon.pid()) + "/status");
        std::map<std::string, unsigned long long> masks;
        for (std::string line; std::getline(status, line);)
            if (const auto colon = line.find(':'); colon != std::string::npos && line.rfind("S", 0) == 0)
                masks[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 1, nullptr, 16);
        const unsigned long long term = 1ULL << (SIGTERM - 1);
        return (masks["SigPnd"] | masks["ShdPnd"]) == 0 || ((masks["ShdPnd"] & term) && (masks["SigBlk"] & term));
    };
    ASSERT_TRUE(nx::testing::eventually(blocked_in_open, 10s));
    daemon.kill(SIGTERM);
    ASSERT_TRUE(nx::testing::eventually(reached, 10s));
    // Opening for writing releases the daemon's open for reading; without a
    // reader (the daemon gave up) the open fails instead of waiting.
    int writer = -1;
    ASSERT_TRUE(nx::testing::eventually([&] {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0 || daemon.wait_for_exit(0ms);
    }, 10s));
    ASSERT_GE(writer, 0) << "the daemon stopped reading its configuration: " << daemon.output();
    const std::string text = one_channel("veth0").dump();
    ::fcntl(writer, F_SETFL, 0);
    const bool written = ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(writer);
    ASSERT_TRUE(written);
    ASSERT_TRUE(daemon.wait_for_output("UDPNM daemon is in running state", 10s)) << daemon.output();
    EXPECT_FALSE(daemon.wait_for_exit(300ms)) << "the SIGTERM of the start stopped the daemon";
    daemon.kill(SIGTERM);
    daemon.kill(SIGINT);
    ASSERT_TRUE(daemon.wait_for_exit(5s)) << daemon.output();
    EXPECT_EQ(daemon.exit_code(), 0) << daemon.output();
    const auto output = daemon.output();
    std::size_t stops = 0;
    for (auto at = output.find("UDPNM daemon stopped with success"); at != std::string::npos;
         at = output.find("UDPNM daemon stopped with success", at + 1))
        ++stops;
    EXPECT_EQ(stops, 1u) << output;
}

// A daemon with a bare channel, a framed little-endian channel and partial
// networks, fed by the outside node.
TEST_F(Netmgmtd_on_a_link, answers_an_outside_nodes_frames)
{
    if (!nx::testing::exists("/usr/bin/python3"))
        NX_SKIP_MISSING("python3 is not installed");
    auto channel0 = channel_json(0, 0x21);
    channel0["PnEnabled"] = true;
    auto channel1 = channel_json(1, 0x22);
    auto framed = [](json socket) {
        socket["PDUHeader"] = {
            {"PDUHeaderSize", 8}, {"ByteOrder", "LE"}, {"PDUId", 0x77}, {"PDUIdPos", 0}, {"PDULengthPos", 4}};
        return socket;
    };
    auto config = daemon_json(
        1, {channel0, channel1},
        {socket_json("239.77.0.1", 30500, 0, "veth0"), socket_json("239.77.0.1", 30500, 1, "veth0"),
         framed(socket_json("239.77.0.2", 30501, 0, "veth0")), framed(socket_json("239.77.0.2", 30501, 1, "veth0"))});
    config["udpnm"]["PnConfiguration"] =
        json::array({{{"Id", 0}, {"Channels", {{{"Id", 0}}, {{"Id", 1}}}}}, {{"Id", 3}, {"Channels", {{{"Id", 0}}}}}});
    config["udpnm"]["PnFilterMask"] = json::array({{{"FilterMask", 0xFF}}, {{"FilterMask", 0xFF}}});
    auto& daemon =
        start_daemon(*a, config, {"-nocom", "-noem", "-nodlt", "-logstd", "-log-levels", "d", "-request", "1"});
    ASSERT_TRUE(daemon.wait_for_output("Wakeup channel listener task for channel=1", 10s)) << daemon.output();
    ASSERT_TRUE(daemon.wait_for_output("Wakeup channel listener task for channel=0", 10s)) << daemon.output();
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (const auto& line : nx::testing::split(daemon.output()))
            n += line.find(text) != std::string::npos;
        return n;
    };
    const std::size_t pn_updates = count("PN statuses updated to network interface field");

    // Bare channel: new user data, a partial-network request (PN 3), a
    // repeat-message request, a datagram too short for the user data.
    ASSERT_TRUE(
        peer_sends("239.77.0.1", 30500,
                   {"pdu,00,44,0a0b0c0d0000", "pdu,48,44,0a0b0c0d0800", "pdu,01,44,0a0b0c0d0000", "raw,0044aa"}));
    EXPECT_TRUE(daemon.wait_for_output("[DEBUG] User Data changed by Channel Id 0", 10s)) << daemon.output();
    EXPECT_TRUE(nx::testing::eventually([&] {
        return count("PN statuses updated to network interface field") > pn_updates;
    })) << daemon.output();
    EXPECT_TRUE(daemon.wait_for_output("[ERROR] Invalid user data size received from Channel Id 0", 10s));

    // Framed channel: a little-endian frame is taken; big-endian reads as a
    // length beyond the datagram; five bytes are a truncated header.
    ASSERT_TRUE(
        peer_sends("239.77.0.2", 30501, {"le,77,00,45,0102030405ff", "be,77,00,45,0102030405ff", "raw,0102030405"}));
    EXPECT_TRUE(daemon.wait_for_output("[DEBUG] User Data changed by Channel Id 1", 10s)) << daemon.output();
    EXPECT_TRUE(daemon.wait_for_output("[ERROR] Message buffer is corrupted, wrong payload size endcoded! PDU Id=119"));
    EXPECT_TRUE(daemon.wait_for_output("[ERROR] Message buffer is corrupted, truncated PDU header found! PDU Id=119"));

    daemon.kill(SIGTERM);
    ASSERT_TRUE(daemon.wait_for_exit(5s));
    EXPECT_EQ(daemon.exit_code(), 0);
}

// IPv6, the configuration's default family: two daemons on one link send
// their PDUs to the IPv6 group from their own addresses, and a daemon takes
// an outside node's IPv6 frames.
TEST_F(Netmgmtd_on_a_link, two_daemons_speak_ipv6)
{
    if (!nx::testing::exists("/usr/bin/python3"))
        NX_SKIP_MISSING("python3 is not installed");
    auto ipv6 = [](const std::string& device, int node_id) {
        auto config = daemon_json(1, {channel_json(0, node_id)},
                                  {socket_json("ff12::77:1", 30500, 0, device), socket_json("ff12::77:1", 30500, 1, device)});
        config["udpnm"]["IPV"] = 6;
        return config;
    };
    start_tshark(30500, "ipv6.src");
    const std::vector<std::string> options{"-nocom", "-noem", "-nodlt", "-logstd", "-log-levels", "d", "-request", "1"};
    auto& first = start_daemon(*a, ipv6("veth0", 0x21), options);
    auto& second = start_daemon(*b, ipv6("veth1", 0x22), options);
    ASSERT_TRUE(first.wait_for_output("Nm_NetworkMode entered for channel 0", 10s)) << first.output();
    ASSERT_TRUE(second.wait_for_output("Nm_NetworkMode entered for channel 0", 10s)) << second.output();
    // The sender's address is link-local or fd77::, as the kernel's source
    // selection decides for a link-scope group; the node id tells them apart.
    const auto from_node = [&](const std::string& node) {
        std::size_t n = 0;
        for (const auto& pdu : decoded())
            n += pdu.node == node && pdu.source.find(':') != std::string::npos;
        return n;
    };
    ASSERT_TRUE(nx::testing::eventually([&] { return from_node("33") >= 2 && from_node("34") >= 2; }, 10s))
        << tshark->output() << first.output() << second.output();

    ASSERT_TRUE(peer_sends("ff12::77:1", 30500, {"pdu,00,45,0102030405ff"}));
    EXPECT_TRUE(first.wait_for_output("User Data changed by Channel Id 0", 10s)) << first.output();
    for (auto* daemon : {&first, &second}) {
        daemon->kill(SIGTERM);
        ASSERT_TRUE(daemon->wait_for_exit(5s));
        EXPECT_EQ(daemon->exit_code(), 0) << daemon->output();
    }
}

} // namespace
} // namespace oz::udpnm
