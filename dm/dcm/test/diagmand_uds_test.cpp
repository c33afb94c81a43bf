// diagmand end to end: an outside tester on python3-scapy speaks UDS over
// DoIP to the built diagmand, whose UDS server forwards services to a test
// application over the communication runtime (a private svcbrokerd).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;

bool scapy_available()
{
    Child_process probe({"/usr/bin/python3", "-c", "import scapy.contrib.automotive.doip"});
    return probe.wait_for_exit() && probe.exited_with(0);
}

nlohmann::json services()
{
    nlohmann::json instances = nlohmann::json::array();
    nlohmann::json table = nlohmann::json::array();
    for (int sid : {0xBA, 0xBB, 0xBC}) {
        instances.push_back({{"service_identifier", sid},
                             {"class", "Service_handler_generic_uds"},
                             {"com", {{"service_instance_id", "uds_application"}}}});
        table.push_back({{"service_identifier", sid},
                         {"allowed_sessions", nlohmann::json::array()},
                         {"allowed_security_levels", nlohmann::json::array()}});
    }
    return {{"extensions", nlohmann::json::array()},
            {"max_allowed_parallel_protocols", 2},
            {"max_number_of_response_pending", 10},
            {"s3_timeout", 5000},
            {"session_table", {{{"session_id", 1}, {"p2", 50}, {"p2_star", 30}, {"p2_adjust", 10}}}},
            {"security_delay_time_on_boot", 0},
            {"max_number_of_threads", 2},
            {"service_instances", instances},
            {"service_tables", {{{"service_table_id", 1}, {"services", table}}}}};
}

nlohmann::json doip_section()
{
    const nlohmann::json on_lo = {{"address", "127.0.0.1"}, {"interface", "lo"}, {"version", "ipv4"}};
    nlohmann::json tcp = on_lo;
    tcp["protocol"] = "tcp";
    nlohmann::json udp = on_lo;
    udp["protocol"] = "udp";
    return {
        {"network", {tcp, udp}},
        {"tester", {{{"source", 0x0E80}, {"nack_bytes", 0}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}}}},
        {"EntityId", {0, 1, 2, 3, 4, 5}},
        {"GroupId", {0, 1, 2, 3, 4, 5}},
        {"LogicalAddr", {0x01, 0x10}},
        {"FurtherActionReq", 0}};
}

class Diagmand_uds_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!scapy_available()) {
            GTEST_SKIP() << "python3-scapy is not installed";
        }
        broker = spawn({SVCBROKERD_BINARY, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode", "console"},
                       "svcbrokerd.out");
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("sm")); }, 10s));
        dir.write("kvs.json", "");
        dir.write("ara_PM.json",
                  nlohmann::json{{"kvsbackend", "json"},
                                 {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", dir.file("kvs.json")}}}}}
                      .dump());
    }

    void TearDown() override
    {
        for (auto* child : {diagmand.get(), application.get(), broker.get()}) {
            if (child != nullptr && child->started()) {
                child->kill(SIGTERM);
                child->wait_for_exit();
            }
        }
    }

    std::unique_ptr<Child_process> spawn(const std::vector<std::string>& arguments, const std::string& output) const
    {
        Child_process::Options options;
        options.output_path = dir.file(output);
        options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        options.add_environment = {"NX_ARASVCBROKERD=" + dir.file("sm")};
        return std::make_unique<Child_process>(arguments, std::move(options));
    }

    nx::testing::Temp_dir dir{"diagmand_uds_"};
    std::unique_ptr<Child_process> broker;
    std::unique_ptr<Child_process> application;
    std::unique_ptr<Child_process> diagmand;
};

// diagmand and the tester share a network namespace of their own (DoIP's
// port 13400 is fixed); the runtime's sockets are files, seen from both.
TEST_F(Diagmand_uds_test, an_outside_tester_is_served_through_doip_and_the_application)
{
    auto host = nx::testing::Net_namespace::create();
    if (!host) {
        GTEST_SKIP() << "no network namespace";
    }
    const std::string config = dir.write("dm.json",
                                         nlohmann::json{{"common", nlohmann::json::object()},
                                                        {"dcm", services()},
                                                        {"dem", nlohmann::json::object()},
                                                        {"doip", doip_section()},
                                                        {"sw_cluster", {{"addresses", {{"physical", 0x1001}}}}}}
                                             .dump());
    application = spawn({UDS_APPLICATION_BINARY, dir.file("sm")}, "application.out");
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return nx::testing::read_file(dir.file("application.out")).find("offered") != std::string::npos; }, 10s))
        << nx::testing::read_file(dir.file("application.out"));
    auto in_host = [&](std::vector<std::string> arguments) {
        auto command = host->exec_prefix();
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    };
    // tshark beside the tester sees the responses pending on the wire.
    const std::string tshark = nx::testing::find_program("tshark");
    const std::string capture = dir.file("uds.pcapng");
    std::unique_ptr<Child_process> dumpcap;
    if (!tshark.empty() && ::geteuid() == 0) {
        dumpcap = spawn(in_host({tshark, "-i", "lo", "-f", "tcp port 13400", "-w", capture}), "tshark.err");
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return nx::testing::read_file(dir.file("tshark.err")).find("Capturing on") != std::string::npos; }));
    }
    diagmand =
        spawn(in_host({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + DIAGMAND_BINARY + "' '" + config + "'"}),
              "diagmand.out");
    // The tester's first connection may come before diagmand listens.
    Child_process tester(in_host({"/bin/sh", "-c",
                                  "for i in $(seq 50); do /usr/bin/python3 -c 'import socket; "
                                  "socket.create_connection((\"127.0.0.1\", 13400), 1).close()' 2>/dev/null && break; "
                                  "sleep 0.2; done; exec /usr/bin/python3 '" +
                                      std::string(DOIP_TESTER_SCRIPT) + "' 127.0.0.1 13400 --uds"}));
    ASSERT_TRUE(tester.wait_for_exit(60s)) << tester.output();
    EXPECT_TRUE(tester.exited_with(0)) << tester.output() << tester.errors()
                                       << nx::testing::read_file(dir.file("diagmand.out"));
    EXPECT_NE(tester.output().find("done"), std::string::npos) << tester.output();
    if (!dumpcap) {
        return;
    }
    std::this_thread::sleep_for(500ms);
    dumpcap->kill(SIGINT);
    ASSERT_TRUE(dumpcap->wait_for_exit());
    // Each DoIP frame of 0x7F 0xBB 0x78 from the entity 0x1001 to the
    // tester 0x0E80, with its time: P2* - adjust (290 ms) apart.
    Child_process reader({tshark, "-r", capture, "-T", "fields", "-e", "frame.time_relative", "-e", "tcp.payload"});
    ASSERT_TRUE(reader.wait_for_exit(30s));
    std::vector<double> pending;
    std::istringstream lines(reader.output());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double at = 0;
        std::string payload;
        fields >> at >> payload;
        std::erase(payload, ':');
        if (payload.find("02fd80010000000710010e807fbb78") != std::string::npos) {
            pending.push_back(at);
        }
    }
    ASSERT_GE(pending.size(), 2U) << reader.output();
    for (std::size_t i = 1; i < pending.size(); ++i) {
        EXPECT_GT(pending[i] - pending[i - 1], 0.28) << i;
        EXPECT_LT(pending[i] - pending[i - 1], 0.6) << i;
    }
}

} // namespace
