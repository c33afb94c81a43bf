// diagmand end to end: an outside tester on python3-scapy speaks UDS over
// DoIP to the built diagmand, whose UDS server forwards services to a test
// application over the communication runtime (a private svcbrokerd).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagmand_rig.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/slow_start.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using oz::dm::testing::scapy_available;

// Each identifier gets two matching entries: an instance that binds it to a handler class and to
// "uds_application", and a row in the service table with its session and security level lists.
// builtin_services() builds on this result, and relies on there being one service table, at index
// 0.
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
    // The extra pair of braces around session_table and service_tables makes each an array with
    // one object in it; without it nlohmann::json would build a plain object, and the later
    // push_back and [0] in builtin_services() would throw. p2_star counts in steps of 10 ms and
    // p2_adjust in single ms: 30 * 10 - 10 gives the 290 ms between pending responses that the
    // first test measures.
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

// The addresses here have to agree with the rest of the test: target 0x1001 is also the physical
// address under "sw_cluster" in both configurations, and source 0x0E80 appears in the frames that
// the first test looks for in its capture.
nlohmann::json doip_section()
{
    const nlohmann::json on_lo = {{"address", "127.0.0.1"}, {"interface", "lo"}, {"version", "ipv4"}};
    // tcp and udp are copies of on_lo, so setting the protocol on one leaves the other as it was.
    nlohmann::json tcp = on_lo;
    tcp["protocol"] = "tcp";
    nlohmann::json udp = on_lo;
    udp["protocol"] = "udp";
    return {
        {"network", {tcp, udp}},
        // A second tester for requests on two connections at once.
        {"tester",
         {{{"source", 0x0E80}, {"nack_bytes", 0}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}},
          {{"source", 0x0E81}, {"nack_bytes", 0}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}}}},
        {"EntityId", {0, 1, 2, 3, 4, 5}},
        {"GroupId", {0, 1, 2, 3, 4, 5}},
        {"LogicalAddr", {0x01, 0x10}},
        {"FurtherActionReq", 0}};
}

// The built-in services beside the forwarded ones: two sessions, DIDs from
// diagmand itself and from the test application, a routine of a test
// plug-in, logins of levels 1 and 3 whose two invalid keys lock them for
// 30 s (persisted across a restart).
nlohmann::json builtin_services()
{
    // Starts from the three forwarded services and extends that tree in place, so whatever changes
    // in services() changes this configuration too.
    nlohmann::json dcm = services();
    const auto any = nlohmann::json::array();
    // Builds one row of an allowed_dids list. The interface decides who supplies the data:
    // "INTERNAL" for diagmand itself, "GENERIC_UDS_SERVICE" for the application. The lists are
    // JSON arrays, so a caller can pass {1} to name a single session or level.
    auto did = [&](int id, nlohmann::json sessions, nlohmann::json levels, const char* interface) {
        return nlohmann::json{{"id", id},
                              {"allowed_sessions", sessions},
                              {"allowed_security_levels", levels},
                              {"com", {{"interface", interface}, {"service_instance_id", "uds_application"}}}};
    };
    // Describes a record as one data element holding n units of 8 bits, so bytes(3) stands for 24
    // bits.
    auto bytes = [](int n) {
        return nlohmann::json::array({{{"fixed_size", true}, {"max_number_of_elements", n}, {"base_type_size", 8}}});
    };
    // Session 3 has a far longer P2* than session 1: 500 * 10 ms is 5 s against 300 ms.
    dcm["session_table"].push_back({{"session_id", 3}, {"p2", 50}, {"p2_star", 500}, {"p2_adjust", 10}});
    // Lengths are kept here once per identifier, while access is granted per service in
    // allowed_dids below. An identifier listed there needs its entry here as well; 0xF190 is both
    // read and written through the same 3 byte description.
    dcm["data_identifier"] = {{{"id", 0xF186}, {"data_elements", bytes(1)}},
                              {{"id", 0xF190}, {"data_elements", bytes(3)}},
                              {{"id", 0x0101}, {"data_elements", bytes(3)}},
                              {{"id", 0x0102}, {"data_elements", bytes(3)}}};
    // security_delay_time is in milliseconds, 30000 being the 30 s lock. services() sets
    // security_delay_time_on_boot to 0, so the configuration itself asks for no delay after a
    // start that could be mistaken for a lock kept from before the restart.
    dcm["security_levels"] = {{{"level", 1},
                               {"seed_size", 4},
                               {"key_size", 2},
                               {"com", {{"service_instance_id", "security_access_1"}}},
                               {"num_failed_security_access", 2},
                               {"security_delay_time", 30000}},
                              {{"level", 3},
                               {"seed_size", 4},
                               {"key_size", 2},
                               {"com", {{"service_instance_id", "security_access_1"}}},
                               {"num_failed_security_access", 2},
                               {"security_delay_time", 30000}}};
    // Routine 0xBEEF of the test plug-in: an option record of up to 4 bytes,
    // stop without one, no results.
    dcm["extensions"] = {TEST_ROUTINE_PLUGIN};
    // The length range covers the option record alone, without sub-function and routine
    // identifier. The start request 31 01 BE EF 01 carries a record of one byte, inside 0 to 4.
    dcm["rids_length_properties"] = {{{"rid_identifier", 0xBEEF},
                                      {"com", {{"service_instance_id", "routines"}}},
                                      {"rid_min_length_start", 0},
                                      {"rid_max_length_start", 4},
                                      {"var_type_size_start", 8}}};
    const std::vector<std::pair<int, const char*>> builtin{
        {0x31, "Service_handler_0x31_routine_control_external"},
        {0x10, "Service_handler_0x10_diagnostic_session_control_internal"},
        {0x3E, "Service_handler_0x3E_tester_present_internal"},
        {0x22, "Service_handler_0x22_read_data_by_identifier_external"},
        {0x2E, "Service_handler_0x2E_write_data_by_identifier_external"},
        {0x27, "Service_handler_0x27_security_access_internal"}};
    // A reference, so that the edits below land in dcm itself. It stays valid while further keys
    // are added to dcm, because nlohmann::json keeps objects in a std::map by default, whose nodes
    // do not move on insertion.
    auto& table = dcm["service_tables"][0]["services"];
    // The application's "validation" takes part in the acceptance of 0xBA
    // (manufacturer), of 0x3E (supplier, and sub-function 0x00) and of
    // 0xBD 0x01 (sub-function).
    for (auto& entry : table) {
        if (entry["service_identifier"] == 0xBA) {
            entry["manufacturer_validation_id"] = "validation";
        }
    }
    // Each sub-function of 0xBD hangs on a formula over the application's
    // data element "level" (it reads 7) and "absent", which no one offers.
    auto condition = [](int id, const char* comparison, int value, const char* element) {
        return nlohmann::json{
            {"id", id}, {"comparison", comparison}, {"value", value}, {"service_instance_id", element}};
    };
    // With "level" at 7, condition 1 (7 == 7) and condition 2 (7 > 5) hold and condition 3 (7 < 3)
    // does not. Condition 4 has no value to compare. Condition 5 repeats condition 2 with the
    // operator in capitals.
    dcm["data_condition"] = {condition(1, "eq", 7, "level"), condition(2, "gt", 5, "level"),
                             condition(3, "lt", 3, "level"), condition(4, "eq", 7, "absent"),
                             condition(5, "GT", 5, "level")};
    using Contributors = std::vector<std::pair<std::string, int>>;
    // A contributor names its kind, "condition" or "formula", and an id within that kind, so
    // formulas can nest.
    auto formula = [](int id, const Contributors& contributors, const char* operation = "logicAnd", int nrc = -1) {
        nlohmann::json entry{{"id", id}, {"operation", operation}, {"contributor", nlohmann::json::array()}};
        for (const auto& [reference, contributor] : contributors) {
            entry["contributor"].push_back({{"id", contributor}, {"reference", reference}});
        }
        // The key is left out altogether when no code is given, so the configuration never
        // contains the placeholder -1.
        if (nrc >= 0) {
            entry["nrc"] = nrc;
        }
        return entry;
    };
    // Formula 1 combines two true conditions, formula 2 a true and a false one. Formulas 3 and 6
    // rest on the false condition 3 and bring a response code of their own; formula 4 reaches 0x33
    // only through formula 3. Formulas 5 and 7 pair the absent element with a true condition, once
    // under "or" and once under "and". Formula 8 refers to a condition that is not defined, and
    // formulas 10 and 11 refer to each other.
    dcm["formula"] = {
        formula(1, Contributors{{"condition", 1}, {"condition", 2}}),
        formula(2, Contributors{{"condition", 1}, {"condition", 3}}),
        formula(3, Contributors{{"condition", 3}}, "logicAnd", 0x33),
        formula(4, Contributors{{"formula", 3}}),
        formula(5, Contributors{{"condition", 4}, {"condition", 1}}, "logicOr"),
        formula(6, Contributors{{"condition", 3}}, "logicOr", 0x24),
        formula(7, Contributors{{"condition", 4}, {"condition", 1}}),
        formula(8, Contributors{{"condition", 99}}),
        formula(9, Contributors{{"condition", 5}}),
        formula(10, Contributors{{"formula", 11}}),
        formula(11, Contributors{{"formula", 10}})};
    nlohmann::json formula_services{{"service_identifier", 0xBD},
                                    {"allowed_sessions", any},
                                    {"allowed_security_levels", any},
                                    {"sub_services", nlohmann::json::array()}};
    // Pairs of sub-function and formula id; from 3 on the two numbers differ for most entries.
    // Sub-function 3 uses formula 4 and so tests the nested formula 3, sub-function 8 names
    // formula 100, which is not defined, and sub-function 10 enters the cycle at formula 11.
    const std::vector<std::pair<int, int>> formula_of_sub_function{{1, 1}, {2, 2}, {3, 4},  {4, 5},  {5, 6},
                                                                   {6, 7}, {7, 8}, {8, 100}, {9, 9}, {10, 11}};
    for (const auto& [sub_function, id] : formula_of_sub_function) {
        formula_services["sub_services"].push_back({{"sub_service_identifier", sub_function},
                                                    {"allowed_sessions", any},
                                                    {"allowed_security_levels", any},
                                                    {"formula", id}});
        // back() is the row just appended, so sub-function 1 alone of 0xBD is validated by the
        // application.
        if (sub_function == 1) {
            formula_services["sub_services"].back()["sub_service_validation_id"] = "validation";
        }
    }
    table.push_back(formula_services);
    // The row in the service table grants access, this instance supplies the handler; 0xBD needs
    // both, like the services from services().
    dcm["service_instances"].push_back({{"service_identifier", 0xBD},
                                        {"class", "Service_handler_generic_uds"},
                                        {"com", {{"service_instance_id", "uds_application"}}}});
    for (const auto& [sid, class_name] : builtin) {
        dcm["service_instances"].push_back({{"service_identifier", sid}, {"class", class_name}});
        nlohmann::json entry{{"service_identifier", sid}, {"allowed_sessions", any}, {"allowed_security_levels", any}};
        // A request 3E 00 matches both validation identifiers and so leads to two Validate calls,
        // while 3E 01 matches only the one on the service, as sub-function 1 has no row here.
        if (sid == 0x3E) {
            entry["supplier_validation_id"] = "validation";
            entry["sub_services"] = {{{"sub_service_identifier", 0},
                                      {"allowed_sessions", any},
                                      {"allowed_security_levels", any},
                                      {"sub_service_validation_id", "validation"}}};
        }
        // 0x0101 is limited to session 1 and 0x0102 to security level 1; the other two carry empty
        // lists for both.
        if (sid == 0x22) {
            entry["allowed_dids"] = {did(0xF186, any, any, "INTERNAL"), did(0xF190, any, any, "GENERIC_UDS_SERVICE"),
                                     did(0x0101, {1}, any, "GENERIC_UDS_SERVICE"),
                                     did(0x0102, any, {1}, "GENERIC_UDS_SERVICE")};
        }
        if (sid == 0x2E) {
            entry["allowed_dids"] = {did(0xF190, any, any, "GENERIC_UDS_SERVICE")};
        }
        if (sid == 0x31) {
            entry["sub_services"] = nlohmann::json::array();
            for (int sub_function : {1, 2, 3}) {
                entry["sub_services"].push_back({{"sub_service_identifier", sub_function},
                                                 {"allowed_sessions", any},
                                                 {"allowed_security_levels", any}});
            }
            // Index 0 is sub-function 1, the first one the loop appended, so only starting a
            // routine is validated. A change to the loop's order would move the validation to
            // another sub-function.
            entry["sub_services"][0]["sub_service_validation_id"] = "validation";
            entry["routine_identifier"] = {{{"rid_identifier", 0xBEEF},
                                            {"allowed_sessions", any},
                                            {"allowed_security_levels", any},
                                            {"stop", true},
                                            {"request_result", false},
                                            {"routine_info", 5}}};
        }
        table.push_back(entry);
    }
    return dcm;
}

// The temporary directory, spawn() and the two child processes come from the rig; the tests below
// store the processes in its members.
class Diagmand_uds_test : public oz::dm::testing::Diagmand_rig {
protected:
    Diagmand_uds_test() : Diagmand_rig("diagmand_uds_") {}

};

// diagmand and the tester share a network namespace of their own (DoIP's
// port 13400 is fixed); the runtime's sockets are files, seen from both.
TEST_F(Diagmand_uds_test, an_outside_tester_is_served_through_doip_and_the_application)
{
    auto host = nx::testing::Net_namespace::create();
    if (!host) {
        NX_SKIP_MISSING("a network namespace of its own");
    }
    const std::string config = dir.write("dm.json",
                                         nlohmann::json{{"common", nlohmann::json::object()},
                                                        {"dcm", services()},
                                                        {"dem", nlohmann::json::object()},
                                                        {"doip", doip_section()},
                                                        {"sw_cluster", {{"addresses", {{"physical", 0x1001}}}}}}
                                             .dump());
    // Runs outside the namespace, unlike diagmand and the tester.
    application = spawn({UDS_APPLICATION_BINARY, dir.file("sm")}, "application.out");
    // Waits for the application to report its offer before diagmand starts, so that forwarded
    // requests find a service to go to.
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return nx::testing::read_file(dir.file("application.out")).find("offered") != std::string::npos; }, 10s))
        << nx::testing::read_file(dir.file("application.out"));
    // Puts the namespace's prefix before a command, so that the command runs inside it.
    auto in_host = [&](std::vector<std::string> arguments) {
        auto command = host->exec_prefix();
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    };
    // tshark beside the tester sees the responses pending on the wire.
    const std::string tshark = nx::testing::find_program("tshark");
    const std::string capture = dir.file("uds.pcapng");
    std::unique_ptr<Child_process> dumpcap;
    // Without tshark or root the exchange still runs and is checked; only the timing part is
    // skipped, further down.
    if (!tshark.empty() && ::geteuid() == 0) {
        dumpcap = spawn(in_host({tshark, "-i", "lo", "-f", "tcp port 13400", "-w", capture}), "tshark.err");
        // Packets sent before the capture is running would be missing from the file, so the test
        // holds back until tshark announces it.
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return nx::testing::read_file(dir.file("tshark.err")).find("Capturing on") != std::string::npos; },
            nx::testing::slow_start_timeout));
    }
    // The cd makes relative paths, such as that of the storage file, end up in the test's own
    // directory. exec replaces the shell, so signals and the exit status belong to diagmand
    // itself.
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
        NX_SKIP_MISSING(tshark.empty() ? "tshark is not installed, to capture" : "root, to capture with tshark");
    }
    // The capture is complete once it holds the tester's last answer, 0xFA
    // from the entity 0x1001 to the tester 0x0E80.
    auto read_capture = [&] {
        Child_process reader(
            {tshark, "-r", capture, "-T", "fields", "-e", "frame.time_relative", "-e", "tcp.payload"});
        return reader.wait_for_exit(30s) ? reader.output() : std::string{};
    };
    ASSERT_TRUE(nx::testing::eventually(
        [&] {
            auto frames = read_capture();
            // Strips the colons that tshark may print between bytes, so that one search string
            // fits either form.
            std::erase(frames, ':');
            // 02 FD is the DoIP version and its inverse, 80 01 a diagnostic message, and the
            // length 5 covers two addresses of 2 bytes and one data byte. 0xFA is the positive
            // answer to 0xBA, 0xBA + 0x40.
            return frames.find("02fd80010000000510010e80fa") != std::string::npos;
        },
        60s))
        << read_capture();
    // Stopped only after the last answer is in the file; waiting for the exit lets tshark finish
    // writing before the file is read again.
    dumpcap->kill(SIGINT);
    ASSERT_TRUE(dumpcap->wait_for_exit());
    // Each DoIP frame of 0x7F 0xBB 0x78 from the entity 0x1001 to the
    // tester 0x0E80, with its time: P2* - adjust (290 ms) apart.
    const std::string frames = read_capture();
    std::vector<double> pending;
    std::istringstream lines(frames);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double at = 0;
        std::string payload;
        // A segment without data, such as a bare acknowledgement, leaves payload empty and is not
        // counted.
        fields >> at >> payload;
        std::erase(payload, ':');
        // Searches within the payload instead of comparing it whole, as a TCP segment can hold
        // more than one DoIP frame. The length is 7 here: 4 address bytes and 3 of data.
        if (payload.find("02fd80010000000710010e807fbb78") != std::string::npos) {
            pending.push_back(at);
        }
    }
    // Two frames are the least that give an interval; with fewer the loop below would check
    // nothing and pass.
    ASSERT_GE(pending.size(), 2U) << frames;
    for (std::size_t i = 1; i < pending.size(); ++i) {
        // The nominal gap is 0.29 s. The lower bound allows 10 ms of jitter, the upper one leaves
        // about 0.3 s for a busy machine.
        EXPECT_GT(pending[i] - pending[i - 1], 0.28) << i;
        EXPECT_LT(pending[i] - pending[i - 1], 0.6) << i;
    }
}

// The phases build on each other and must keep their order: one application and one directory
// serve all three starts of diagmand, so what an earlier phase stored is there for the next.
TEST_F(Diagmand_uds_test, the_built_in_services_answer_an_outside_tester_and_a_lock_survives_a_restart)
{
    auto host = nx::testing::Net_namespace::create();
    if (!host) {
        NX_SKIP_MISSING("a network namespace of its own");
    }
    const std::string config = dir.write("dm.json",
                                         nlohmann::json{{"common", nlohmann::json::object()},
                                                        {"dcm", builtin_services()},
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
    const std::string script = UDS_HANDLERS_TESTER_SCRIPT;
    // Each start gets an output file of its own, so the messages of one run are not mixed with
    // those of another. The previous process has to have ended first, since the port is fixed.
    auto start_diagmand = [&](const std::string& output) {
        diagmand = spawn(
            in_host({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + DIAGMAND_BINARY + "' '" + config + "'"}),
            output);
    };
    // A failed ASSERT leaves only this lambda, so the phases after it still run.
    auto run_tester = [&](const std::string& phase) {
        Child_process tester(in_host({"/bin/sh", "-c",
                                      "for i in $(seq 50); do /usr/bin/python3 -c 'import socket; "
                                      "socket.create_connection((\"127.0.0.1\", 13400), 1).close()' 2>/dev/null && "
                                      "break; sleep 0.2; done; exec /usr/bin/python3 '" +
                                          script + "' 127.0.0.1 13400 " + phase}));
        ASSERT_TRUE(tester.wait_for_exit(120s)) << phase << tester.output();
        EXPECT_TRUE(tester.exited_with(0)) << phase << "\n"
                                           << tester.output() << tester.errors()
                                           << nx::testing::read_file(dir.file("diagmand.out"));
        EXPECT_NE(tester.output().find("done"), std::string::npos) << tester.output();
        // A timeout of zero turns the wait into a question: false means that diagmand is still
        // running after the phase.
        EXPECT_FALSE(diagmand->wait_for_exit(0ms)) << "diagmand ended during " << phase;
    };

    start_diagmand("diagmand.out");
    run_tester("--serve");

    // The application's output keeps growing across phases; remembering its size lets lines_of()
    // skip what "--serve" caused.
    const auto before_acceptance = nx::testing::read_file(dir.file("application.out")).size();
    run_tester("--accept");
    // Every validation is confirmed with the outcome of its response:
    // positive sent (0), negative sent (2), positive suppressed (4), once
    // per Validate call, also when the same application validates twice; a
    // request cancelled before its handler answered is confirmed as
    // cancelled (6), not with the outcome of the next request.
    auto lines_of = [&](const std::string& prefix) {
        std::vector<std::string> found;
        std::istringstream lines(nx::testing::read_file(dir.file("application.out")).substr(before_acceptance));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix)) {
                found.push_back(line.substr(prefix.size()));
            }
        }
        return found;
    };
    // 3e00 appears twice for its two validations. bd81 is sub-function 1 with the suppress bit
    // 0x80 set, so it is validated like bd01 but ends in outcome 4.
    EXPECT_EQ(lines_of("validate "), (std::vector<std::string>{"ba01", "ba66", "3e00", "3e00", "3e01", "bd01", "bd81",
                                                                "3101beeffd", "3101beef01"}));
    // Confirmations may still arrive after the tester has ended, hence the wait. It stops at nine
    // or more, and the exact comparison after it then catches a surplus one.
    EXPECT_TRUE(nx::testing::eventually([&] { return lines_of("confirmation ").size() >= 9; }, 10s));
    // Lines up with the validations by position: ba66 and 3e01 end in 2, bd81 in 4, 3101beeffd in
    // 6 and the others in 0.
    EXPECT_EQ(lines_of("confirmation "), (std::vector<std::string>{"0", "2", "0", "0", "2", "0", "4", "6", "0"}));

    run_tester("--try-lock");
    run_tester("--lock");
    run_tester("--application-error");
    // Exit status 0 shows that diagmand handled SIGTERM and shut down in order, instead of being
    // killed by it.
    auto stop_diagmand = [&](const std::string& output) {
        diagmand->kill(SIGTERM);
        ASSERT_TRUE(diagmand->wait_for_exit(30s));
        EXPECT_TRUE(diagmand->exited_with(0)) << nx::testing::read_file(dir.file(output));
    };
    stop_diagmand("diagmand.out");
    start_diagmand("diagmand_restarted.out");
    run_tester("--locked");

    // A storage that cannot be read never reads as "no invalid attempts":
    // diagmand does not start on it, and says why. (A record that cannot be
    // read in a storage that opens starts its level locked: unit tested.)
    stop_diagmand("diagmand_restarted.out");
    // JSON that breaks off after a key, so no parser can accept it. It is written only while no
    // diagmand runs, as a running one could replace the file.
    dir.write("kvs.json", "[{\"key\": ");
    start_diagmand("diagmand_unreadable.out");
    // No tester takes part here: diagmand has to end by itself, with a status other than 0.
    ASSERT_TRUE(diagmand->wait_for_exit(30s)) << nx::testing::read_file(dir.file("diagmand_unreadable.out"));
    EXPECT_FALSE(diagmand->exited_with(0));
    EXPECT_NE(nx::testing::read_file(dir.file("diagmand_unreadable.out")).find("the diagnostic storage could not be opened"),
              std::string::npos)
        << nx::testing::read_file(dir.file("diagmand_unreadable.out"));
}

} // namespace
