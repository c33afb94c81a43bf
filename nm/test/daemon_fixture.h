/*
 * Composes daemon configurations as JSON, runs the daemon and tshark on them, and turns tshark's
 * text into values a test can compare. A configuration passes from the JSON builders to
 * start_daemon, which writes it to a temporary file and gives the child its path. Capturing has to
 * start before the traffic of interest, and start_tshark returns once the capture is open. After
 * that decoded() parses the output collected so far, so tests poll it until enough PDUs are there.
 */
#pragma once
// netmgmtd as a child process inside a network namespace of the test's own,
// joined by a veth pair (IPv4 and IPv6) to a second namespace where tshark
// listens and an outside node (scapy) sends.
#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/slow_start.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace oz::udpnm::testing {

using nlohmann::json;
using namespace std::chrono_literals;

// One channel of a daemon configuration: a bare 8-byte PDU with the control
// bits at 0 and the node id at 1 (where tshark's dissector expects them),
// user data from 2; times in 10 ms cycles.
inline json channel_json(int id, int node_id)
{
    // The id doubles as the channel's PDU ids, so two channels of one configuration need different
    // ids. Example of the times: MsgCycleTime 10 is 100 ms and MsgCycleOffset 5 is 50 ms.
    // RxPduLength 8 less the two leading bytes leaves six bytes of user data.
    return {{"UdpNmCarWakeUpBytePosition", 0},
            {"UdpNmTimeoutTime", 30},
            {"RMSTime", 20},
            {"WBSTime", 20},
            {"MsgCycleTime", 10},
            {"MsgCycleOffset", 5},
            {"TxConfPduId", id},
            {"RxPduId", id},
            {"UserTxPduId", id},
            {"UserRxPduId", id},
            {"NidPos", 1},
            {"CbvPos", 0},
            {"UDFBPos", 2},
            {"ChannelId", id},
            {"NodeId", node_id},
            {"UserRxPduEnabled", true},
            {"AllNmMessagesKeepAwake", true},
            {"UdpNmRepeatMsgIndEnabled", false},
            {"UdpNmNodeDetectionEnabled", true},
            {"UdpNmNodeIdEnabled", true},
            {"TxPduId", id},
            {"RxPduLength", 8},
            {"PnEnabled", false},
            {"UdpNmIndexFromNmChannelHandle", id}};
}

// The device is the interface's name inside the daemon's own namespace: veth0 on host a, veth1 on
// host b. The tests give a group two entries, one with direction 0 and one with 1.
inline json socket_json(const std::string& group, int port, int direction, const std::string& device)
{
    return {{"MulticastGroup", group}, {"Port", port}, {"Direction", direction}, {"Device", device}};
}

// Tests change single keys of the result afterwards, such as IPV or PnConfiguration. The
// partial-network bytes are 6 and 7 of the PDU, the last two of the user data: in user data
// 0a0b0c0d0800 byte 6 is 08, bit 3, which asks for network 3.
inline json daemon_json(int com_identifier, std::vector<json> channels, std::vector<json> sockets)
{
    // NumberOfChannels is taken from the list, so the two cannot disagree. json::array() spells
    // out the empty lists, as bare braces would not give an empty array.
    return {{"udpnm",
             {{"IPV", 4},
              {"NetworkManagementComIdentifier", com_identifier},
              {"NmMessageFilter", true},
              {"PnInfoOffset", 6},
              {"PnInfoLength", 2},
              {"NumberOfChannels", channels.size()},
              {"PnResetTime", 50},
              {"ChannelThreadsMax", 0},
              {"StateMachineThreadsMax", 0},
              {"MainThreadFuncSleep", 10},
              {"ChannelMessagePollsSleep", 5},
              {"NetworkModeExitNotification", "BusSleepMode"},
              {"AdaptiveUdpNmChanConfig", channels},
              {"SOCKET_WRAPPER_CONFIG", sockets},
              {"PnConfiguration", json::array()},
              {"PnFilterMask", json::array()}}}};
}

// One NM PDU as tshark decodes it.
struct Decoded {
    // Seconds since the epoch, on the same scale as now().
    double time = 0;
    std::string source; // IP source
    // Text as tshark prints it: control in hex ("0x10"), the node id in decimal ("33" for 0x21),
    // user data as hex digits without separators.
    std::string control;
    std::string node;
    std::string user_data;
};

// The processes are declared after the directory and the namespaces, so they are destroyed before
// the things they use.
class Two_hosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (nx::testing::find_program("tshark").empty())
            NX_SKIP_MISSING("tshark is not installed");
        a = nx::testing::Net_namespace::create();
        b = nx::testing::Net_namespace::create();
        // Both must hold a value before join_veth dereferences them.
        if (!a || !b)
            NX_SKIP_MISSING("network namespaces of its own");
        ASSERT_TRUE(nx::testing::join_veth(*a, "10.77.0.1/24", *b, "10.77.0.2/24", "fd77::1/64", "fd77::2/64"));
    }

    // GoogleTest calls this after a skipped or failed SetUp too, when no process exists yet, hence
    // the checks for null and started().
    void TearDown() override
    {
        for (auto& daemon : daemons)
            if (daemon && daemon->started()) {
                daemon->kill(SIGTERM);
                daemon->wait_for_exit();
            }
        if (tshark && tshark->started()) {
            tshark->kill(SIGTERM);
            tshark->wait_for_exit();
        }
    }

    std::vector<std::string> in(const nx::testing::Net_namespace& ns, std::vector<std::string> arguments) const
    {
        // The namespace's prefix has to come first: it is the command that gets started, and the
        // program with its arguments follows it.
        auto all = ns.exec_prefix();
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    // netmgmtd in `ns` with that configuration and these options.
    nx::testing::Child_process& start_daemon(const nx::testing::Net_namespace& ns, const json& config,
                                             const std::vector<std::string>& options,
                                             const std::vector<std::string>& environment = {})
    {
        // The number of daemons so far names the file, nm0.json and then nm1.json, so a second
        // daemon does not overwrite the first one's configuration.
        const std::string path = dir.file("nm" + std::to_string(daemons.size()) + ".json");
        dir.write("nm" + std::to_string(daemons.size()) + ".json", config.dump());
        std::vector<std::string> arguments{NETMGMTD_BINARY, "-c", path};
        arguments.insert(arguments.end(), options.begin(), options.end());
        nx::testing::Child_process::Options child_options;
        // These would otherwise be inherited from whatever runs the tests; systemd, for one, sets
        // NOTIFY_SOCKET for its services.
        child_options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        child_options.add_environment = environment;
        // Held by pointer, so a reference returned earlier stays valid when the vector grows for
        // another daemon.
        daemons.push_back(std::make_unique<nx::testing::Child_process>(in(ns, arguments), child_options));
        return *daemons.back();
    }

    // tshark on host b's end of the link, decoding UDP `port` as NM PDUs;
    // `source` names the field of the sender's address (ipv6.src for IPv6).
    void start_tshark(int port, const std::string& source = "ip.src")
    {
        // -l flushes after each packet, so PDUs can be read while tshark runs. The order of the -e
        // fields is the order decoded() reads them in; change both together.
        tshark = std::make_unique<nx::testing::Child_process>(in(*b,
                                                                 {nx::testing::find_program("tshark"),
                                                                  "-i",
                                                                  "veth1",
                                                                  "-l",
                                                                  "-n",
                                                                  "-f",
                                                                  "udp port " + std::to_string(port),
                                                                  "-d",
                                                                  "udp.port==" + std::to_string(port) + ",autosar-nm",
                                                                  "-T",
                                                                  "fields",
                                                                  "-e",
                                                                  "frame.time_epoch",
                                                                  "-e",
                                                                  source,
                                                                  "-e",
                                                                  "autosar-nm.ctrl",
                                                                  "-e",
                                                                  "autosar-nm.src",
                                                                  "-e",
                                                                  "autosar-nm.user_data"}));
        // Frames sent before the capture is open would be missed. A failure here returns from this
        // helper only, not from the calling test.
        ASSERT_TRUE(
            nx::testing::eventually([&] { return tshark->errors().find("Capturing on") != std::string::npos; },
                                     nx::testing::slow_start_timeout))
            << tshark->errors();
    }

    std::vector<Decoded> decoded() const
    {
        std::vector<Decoded> pdus;
        for (const auto& line : nx::testing::split(tshark->output())) {
            const auto fields = nx::testing::split(line, '\t');
            // A line tshark has only partly written can have fewer fields; a later call reads it
            // whole.
            if (fields.size() < 5)
                continue;
            pdus.push_back({std::stod(fields[0]), fields[1], fields[2], fields[3], fields[4]});
        }
        return pdus;
    }

    std::vector<Decoded> decoded_from(const std::string& source) const
    {
        std::vector<Decoded> pdus;
        for (const auto& pdu : decoded())
            if (pdu.source == source)
                pdus.push_back(pdu);
        return pdus;
    }

    // The outside node on host b sends these frames (nm_scapy_peer.py).
    bool peer_sends(const std::string& group, int port, const std::vector<std::string>& frames) const
    {
        std::vector<std::string> arguments{"/usr/bin/python3",  NM_SCAPY_PEER, "send", "veth1", group,
                                           std::to_string(port)};
        arguments.insert(arguments.end(), frames.begin(), frames.end());
        nx::testing::Child_process peer(in(*b, arguments));
        // True means the script ended with status 0 within 20 s, not that the daemon has handled
        // the frames; callers wait for its output.
        return peer.wait_for_exit(20s) && peer.exited_with(0);
    }

    static double now()
    {
        // The system clock, not the steady one, because the result is compared with tshark's epoch
        // times.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    nx::testing::Temp_dir dir{"nm_daemon_"};
    std::optional<nx::testing::Net_namespace> a;
    std::optional<nx::testing::Net_namespace> b;
    std::vector<std::unique_ptr<nx::testing::Child_process>> daemons;
    std::unique_ptr<nx::testing::Child_process> tshark;
};

} // namespace oz::udpnm::testing
