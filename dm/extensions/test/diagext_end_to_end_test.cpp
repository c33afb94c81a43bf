// The four extension plug-ins end to end: diagmand loads them, an outside
// tester on python3-scapy reads their DIDs and runs their routines over
// DoIP, and the test application serves their services over the
// communication runtime (a private svcbrokerd) in one mode per phase:
// absent, answering, failing, hanging, absent again. diagmand starts again
// with a shorter P2* for the hanging phase and stays for the last one.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagmand_rig.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using oz::dm::testing::scapy_available;

struct Routine {
    int rid;
    bool stop;
    bool results;
};

// Every identifier of the plug-ins, with the sub-functions the service table
// allows; stop of 0x0648 and results of 0xFF01 are allowed so that the
// plug-ins' own refusal of a sub-function without a service method shows.
const std::vector<int> dids{0x2C55, 0x2C56, 0x2C57, 0x2C60, 0x0174, 0x17F0, 0x17F2};
const std::vector<Routine> routines{{0x0648, true, true},   {0xC00A, false, true},  {0xC00B, false, true},
                                    {0xC00C, false, true},  {0xC00D, false, true},  {0xC00F, false, true},
                                    {0x0202, false, false}, {0x0203, false, false}, {0xC00E, true, true},
                                    {0xC010, true, true},   {0xFF00, false, false}, {0xFF01, false, true},
                                    {0xC004, false, false}, {0xC005, false, false}, {0xC007, false, false},
                                    {0xC008, false, false}, {0xC009, false, false}};

// P2* in the configuration's unit of 10 ms. While the application answers,
// a long one still lets a late answer through on a loaded machine; while it
// hangs, every request waits P2* out, twice per identifier, so that phase
// runs with a short one.
constexpr int p2_star_answering = 200;
constexpr int p2_star_hanging = 50;

nlohmann::json dcm_section(int p2_star)
{
    const auto any = nlohmann::json::array();
    const nlohmann::json com{{"interface", "DIAGNOSTIC_IDENTIFIER"}, {"service_instance_id", "diagext"}};
    nlohmann::json readable = nlohmann::json::array();
    for (const int did : dids) {
        readable.push_back({{"id", did}, {"allowed_sessions", any}, {"allowed_security_levels", any}, {"com", com}});
    }
    nlohmann::json routine_entries = nlohmann::json::array();
    nlohmann::json lengths = nlohmann::json::array();
    for (const auto& routine : routines) {
        routine_entries.push_back({{"rid_identifier", routine.rid},
                                   {"allowed_sessions", any},
                                   {"allowed_security_levels", any},
                                   {"stop", routine.stop},
                                   {"request_result", routine.results}});
        lengths.push_back({{"rid_identifier", routine.rid},
                           {"com", {{"service_instance_id", "diagext"}}},
                           {"rid_min_length_start", 0},
                           {"rid_max_length_start", 32},
                           {"rid_max_length_stop", 4},
                           {"rid_max_length_request_results", 4}});
    }
    auto service = [&](int sid) {
        return nlohmann::json{{"service_identifier", sid}, {"allowed_sessions", any}, {"allowed_security_levels", any}};
    };
    nlohmann::json read = service(0x22);
    read["allowed_dids"] = readable;
    nlohmann::json write = service(0x2E);
    write["allowed_dids"] = {
        {{"id", 0x0174}, {"allowed_sessions", any}, {"allowed_security_levels", any}, {"com", com}}};
    nlohmann::json routine_control = service(0x31);
    routine_control["routine_identifier"] = routine_entries;
    nlohmann::json instances = nlohmann::json::array();
    for (const auto& [sid, class_name] :
         std::vector<std::pair<int, const char*>>{{0x22, "Service_handler_0x22_read_data_by_identifier_external"},
                                                  {0x2E, "Service_handler_0x2E_write_data_by_identifier_external"},
                                                  {0x31, "Service_handler_0x31_routine_control_external"}}) {
        instances.push_back({{"service_identifier", sid}, {"class", class_name}});
    }
    return {{"extensions", {DIAGEXT_KEYS, DIAGEXT_FLASH, DIAGEXT_PROTECT, DIAGEXT_EMMC}},
            {"max_allowed_parallel_protocols", 2},
            // One response pending, then the request is given up (0x10)
            // and cancelled. P2 leaves an answer without a service room
            // to come before any response pending, also on a loaded machine.
            {"max_number_of_response_pending", 1},
            {"s3_timeout", 5000},
            {"session_table", {{{"session_id", 1}, {"p2", 200}, {"p2_star", p2_star}, {"p2_adjust", 10}}}},
            {"security_delay_time_on_boot", 0},
            {"max_number_of_threads", 4},
            {"data_identifier",
             {{{"id", 0x0174},
               {"data_elements", {{{"fixed_size", true}, {"max_number_of_elements", 4}, {"base_type_size", 8}}}}}}},
            {"rids_length_properties", lengths},
            {"service_instances", instances},
            {"service_tables", {{{"service_table_id", 1}, {"services", {read, write, routine_control}}}}}};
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

class Diagext_end_to_end_test : public oz::dm::testing::Diagmand_rig {
protected:
    Diagext_end_to_end_test() : Diagmand_rig("diagext_e2e_") {}

    void start_application(const std::string& mode)
    {
        const std::string output = "application_" + mode + ".out";
        application = spawn({DIAGEXT_APPLICATION, dir.file("sm"), mode, dir.file("calls")}, output);
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return nx::testing::read_file(dir.file(output)).find("offered") != std::string::npos; }, 10s))
            << nx::testing::read_file(dir.file(output));
    }

    void stop_application()
    {
        application->kill(SIGTERM);
        ASSERT_TRUE(application->wait_for_exit(30s));
        EXPECT_TRUE(application->exited_with(0));
        application.reset();
    }

};

// diagmand and the tester share a network namespace of their own (DoIP's
// port 13400 is fixed); the runtime's sockets are files, seen from both.
TEST_F(Diagext_end_to_end_test, every_identifier_of_the_plug_ins_is_served_through_its_application_service)
{
    auto host = nx::testing::Net_namespace::create();
    if (!host) {
        NX_SKIP_MISSING("a network namespace of its own");
    }
    auto in_host = [&](std::vector<std::string> arguments) {
        auto command = host->exec_prefix();
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    };
    std::string diagmand_output;
    auto start_diagmand = [&](int p2_star) {
        const std::string name = "dm_" + std::to_string(p2_star);
        const std::string config = dir.write(name + ".json",
                                             nlohmann::json{{"common", nlohmann::json::object()},
                                                            {"dcm", dcm_section(p2_star)},
                                                            {"dem", nlohmann::json::object()},
                                                            {"doip", doip_section()},
                                                            {"sw_cluster", {{"addresses", {{"physical", 0x1001}}}}}}
                                                 .dump());
        diagmand_output = name + ".out";
        diagmand = spawn(
            in_host({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + DIAGMAND_BINARY + "' '" + config + "'"}),
            diagmand_output);
    };
    auto stop_diagmand = [&] {
        diagmand->kill(SIGTERM);
        ASSERT_TRUE(diagmand->wait_for_exit(30s));
        EXPECT_TRUE(diagmand->exited_with(0)) << nx::testing::read_file(dir.file(diagmand_output));
    };
    auto run_tester = [&](const std::string& mode) {
        Child_process tester(
            in_host({"/bin/sh", "-c",
                     "for i in $(seq 50); do /usr/bin/python3 -c 'import socket; "
                     "socket.create_connection((\"127.0.0.1\", 13400), 1).close()' 2>/dev/null && "
                     "break; sleep 0.2; done; exec /usr/bin/python3 '" DIAGEXT_TESTER_SCRIPT "' 127.0.0.1 13400 " +
                         mode + " '" + dir.file("calls") + "'"}));
        ASSERT_TRUE(tester.wait_for_exit(420s)) << mode << tester.output();
        EXPECT_TRUE(tester.exited_with(0))
            << mode << "\n"
            << tester.output() << tester.errors() << nx::testing::read_file(dir.file(diagmand_output));
        EXPECT_NE(tester.output().find("done"), std::string::npos) << tester.output();
        ASSERT_FALSE(diagmand->wait_for_exit(0ms)) << "diagmand ended during " << mode;
    };

    start_diagmand(p2_star_answering);
    run_tester("absent");
    for (const std::string mode : {"answer", "fail", "hang"}) {
        SCOPED_TRACE(mode);
        if (mode == "hang") {
            stop_diagmand();
            if (HasFatalFailure()) {
                return;
            }
            start_diagmand(p2_star_hanging);
        }
        start_application(mode);
        run_tester(mode);
        stop_application();
        if (HasFatalFailure()) {
            return;
        }
    }
    run_tester("gone");
    stop_diagmand();
}

} // namespace
