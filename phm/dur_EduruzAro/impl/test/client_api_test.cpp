#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/phm/health_channel.h"
#include "private_run_folder.h"
#include "ara/phm/ipc/socket_paths.h"
#include "ara/phm/phm_client.h"
#include "ara/phm/supervision_entity.h"
#include "nx/testing/child_process.h"
#include "nx/testing/late_calls.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using ara::phm::ApplicationStatus;
using ara::phm::HealthChannel;
using ara::phm::Phm_client;
using ara::phm::SupervisionEntity;
using ara::phm::SupervisionStatus;
using ara::phm::test::run_with_private_run_folder;

const std::string health_socket = ara::phm::ipc::socket_directory + ara::phm::ipc::health_socket_name;

// Collects failures inside the scenario, whose outcome is handed back as text.
class Findings {
public:
    void check(bool condition, const std::string& what)
    {
        if (!condition) {
            m_text << what << "\n";
        }
    }
    // Runs `call`, which must throw std::runtime_error with exactly `text`
    // (or, with `prefix_only`, a text that starts with it).
    template <typename Call>
    void throws(Call&& call, const std::string& text, bool prefix_only = false)
    {
        try {
            call();
            m_text << "no exception, expected: " << text << "\n";
        } catch (const std::runtime_error& error) {
            const std::string what = error.what();
            if (prefix_only ? what.rfind(text, 0) != 0 : what != text) {
                m_text << "exception \"" << what << "\", expected \"" << text << "\"\n";
            }
        }
    }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
};

class Client_api_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        python = nx::testing::find_program("python3");
        if (python.empty()) {
            NX_SKIP_MISSING("python3 is not installed");
        }
    }
    // Starts the Python health manager stand-in inside the child.
    std::unique_ptr<nx::testing::Child_process> start_server() const
    {
        auto server = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{python, PHM_TEST_PEERS "/health_server_peer.py", health_socket, report_path});
        nx::testing::eventually(
            [&] { return nx::testing::read_file(report_path).find("LISTENING") != std::string::npos; }, 10s);
        return server;
    }
    std::string report() const { return nx::testing::read_file(report_path); }

    std::string python;
    nx::testing::Temp_dir folder{"phm_client_"};
    std::string report_path = folder.file("report");
};

TEST_F(Client_api_test, EveryOperationAgainstAnIndependentServer)
{
    const auto outcome = run_with_private_run_folder([&] {
        Findings findings;
        nx::testing::Log_capture log;
        findings.throws([] { Phm_client(""); }, "instance_id is empty, phm_client cannot be created");

        Phm_client client("app_1");
        SupervisionEntity entity(client);
        HealthChannel channel(client);
        // No server yet: the connection fails, and is tried again later.
        findings.throws([&] { entity.CheckpointReached(5, 3); }, "Unable to connect socket '" + health_socket + "'. ",
                        true);
        findings.check(log.contains_text("supervision_entity_api.cpp/"), "no log line of the failed checkpoint");
        findings.check(log.contains_text(" CheckpointReached: Socket error happened : Unable to connect socket '"),
                       "failed checkpoint logged with its text");
        auto server = start_server();

        entity.CheckpointReached(5, 3);
        channel.SetHealthMode(7, 4294967295U);
        findings.check(channel.GetChannelStatus(7) == 42, "mode of channel 7");
        findings.throws([&] { channel.GetChannelStatus(8); },
                        "Unable to get status of the health channel because no health channel ID 8 exists for the "
                        "application instance");
        findings.throws([&] { channel.GetChannelStatus(9); },
                        "Unable to get status of the health channel id 9 because the wrong type of data was "
                        "received from PHM");
        findings.throws([&] { channel.GetChannelStatus(10); },
                        "Serialization error: Json library generated exception: ", true);
        const auto start = std::chrono::steady_clock::now();
        findings.throws([&] { channel.GetChannelStatus(11); },
                        "Unable to get status of the health channel because there was no response from PHM");
        const auto waited = std::chrono::steady_clock::now() - start;
        findings.check(waited >= 450ms && waited < 3s, "a query waits about 500 ms for its answer");
        // The answer for 12 comes after the query gave up; the next query
        // must get its own answer, not that one.
        findings.throws([&] { channel.GetChannelStatus(12); },
                        "Unable to get status of the health channel because there was no response from PHM");
        std::this_thread::sleep_for(400ms);
        findings.check(channel.GetChannelStatus(7) == 42, "late answer taken for the next query");

        findings.check(entity.GetSupervisionStatus("known", 5) == SupervisionStatus::kExpired, "entity status");
        findings.throws([&] { entity.GetSupervisionStatus("known", 6); },
                        "Unable to get status of the the local supervision because no entity with ID 6 exists for "
                        "the application instance known");
        findings.throws([&] { entity.GetSupervisionStatus("unknown", 1); },
                        "Unable to get status of the local supervision because there was no response from PHM");
        findings.check(channel.GetGlobalSupervisionStatus("known") == ApplicationStatus::kStopped, "global status");
        findings.throws([&] { channel.GetGlobalSupervisionStatus("bad"); },
                        "Unable to get global supervision status. Instance id bad not found");
        findings.check(log.contains_text("health_channel_api.cpp/"), "health channel failures are logged");
        // Answers of the wrong kind, answers that are no message, and none.
        findings.throws([&] { entity.GetSupervisionStatus("wrongtype", 4); },
                        "Unable to get status of the local supervision with ID 4 because the wrong type of data was "
                        "received from PHM");
        findings.throws([&] { entity.GetSupervisionStatus("garbage", 4); },
                        "Serialization error: Json library generated exception: ", true);
        findings.throws([&] { channel.GetGlobalSupervisionStatus("wrongtype"); },
                        "Unable to get the global supervision status of the application instance wrongtype because "
                        "wrong type of data was received from PHM");
        findings.throws([&] { channel.GetGlobalSupervisionStatus("garbage"); },
                        "Serialization error: Json library generated exception: ", true);
        findings.throws([&] { channel.GetGlobalSupervisionStatus("silent"); },
                        "Unable to get the global supervision status of the application instance because there was no "
                        "response from PHM");
        findings.check(channel.GetChannelStatus(7) == 42, "the connection serves on after the failed queries");
        // The server closes the connection: the query that sees it fails;
        // the next call connects again, for every entity and channel of the
        // client.
        findings.throws([&] { channel.GetGlobalSupervisionStatus("hangup"); },
                        "Socket error: Connection closed by peer.");
        channel.SetHealthMode(7, 1);
        findings.check(channel.GetChannelStatus(7) == 42, "no query answered after the server closed");
        findings.check(entity.GetSupervisionStatus("known", 5) == SupervisionStatus::kExpired,
                       "no entity query answered after the server closed");
        // Closed while the client sends nothing (as healthd closes an idle
        // client): the next message is not lost, it goes on a new connection.
        channel.SetHealthMode(66, 1);
        findings.check(nx::testing::eventually([&] { return nx::testing::occurrences(report(), "CLOSED") >= 2; }),
                       "the server did not close");
        entity.CheckpointReached(5, 4);
        channel.SetHealthMode(7, 2);

        // Entities keep the client's service alive.
        auto second_client = std::make_unique<Phm_client>("app_2");
        SupervisionEntity survivor(*second_client);
        second_client.reset();
        survivor.CheckpointReached(1, 2);
        std::this_thread::sleep_for(200ms);

        // What the independent server received, in the scenario's own run.
        const std::string lines = report();
        findings.check(lines.find("BAD") == std::string::npos, "server saw a bad frame:\n" + lines);
        const char* expected[] = {
            R"(OK {"header":{"instance_id":"app_1","message_type":)",
            R"(0,"monotonic_timestamp":)",
            R"("payload":{"checkpoint_id":3,"supervision_id":5}})",
            R"("payload":{"channel_id":7,"mode":4294967295}})",
            R"("payload":{"channel_id":7,"mode":1}})",
            R"("payload":{"checkpoint_id":4,"supervision_id":5}})",
            R"("payload":{"channel_id":7,"mode":2}})",
            R"("payload":{"health_channel_msg":{"channel_id":7,"mode":0},"is_valid_request":false}})",
            R"("payload":{"instance_id":"known","is_valid_request":false,"supervision_entity_id":5,"supervision_status":1}})",
            R"("payload":{"application_status":1,"instance_id":"known","is_valid_request":false}})",
            R"(OK {"header":{"instance_id":"app_2","message_type":0,)",
            R"("payload":{"checkpoint_id":2,"supervision_id":1}})",
        };
        for (const char* fragment : expected) {
            findings.check(lines.find(fragment) != std::string::npos, std::string("server did not see ") + fragment);
        }
        return findings.text();
    });
    if (!outcome) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(*outcome, "");
}

TEST_F(Client_api_test, ThreadsSharingAClientNeverReadEachOthersAnswers)
{
    const auto outcome = run_with_private_run_folder([&] {
        Findings findings;
        auto server = start_server();
        Phm_client client("app_1");
        std::atomic<int> wrong{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                SupervisionEntity entity(client);
                HealthChannel channel(client);
                for (int i = 0; i < 20; ++i) {
                    // A query whose connection the server closes under it
                    // fails; the next connects again.
                    try {
                        if (t % 2 == 0 ? channel.GetChannelStatus(7) != 42
                                       : entity.GetSupervisionStatus("known", 5) != SupervisionStatus::kExpired) {
                            ++wrong;
                        }
                    } catch (const std::runtime_error&) {
                        ++failed;
                    }
                    entity.CheckpointReached(1, static_cast<std::uint16_t>(i));
                }
            });
        }
        // Meanwhile the server closes the shared connection again and again.
        threads.emplace_back([&] {
            HealthChannel channel(client);
            for (int i = 0; i < 10; ++i) {
                channel.SetHealthMode(66, 1);
                std::this_thread::sleep_for(5ms);
            }
        });
        for (auto& thread : threads) {
            thread.join();
        }
        findings.check(wrong == 0, std::to_string(wrong.load()) + " answers went to the wrong query");
        findings.check(failed <= 10, std::to_string(failed.load()) + " queries failed for 10 closes");
        // A close request written while the server was closing for the one
        // before is never read: there may be fewer closes than requests,
        // and the last one may still be under way. Then it answers again.
        findings.check(nx::testing::eventually([&] {
                           try {
                               return HealthChannel(client).GetChannelStatus(7) == 42;
                           } catch (const std::runtime_error&) {
                               return false;
                           }
                       }),
                       "no answer after the closes");
        findings.check(report().find("BAD") == std::string::npos, "server saw a bad frame:\n" + report());
        return findings.text();
    });
    if (!outcome) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(*outcome, "");
}

// The places where healthd and its clients meet are read by client
// constructors, which an application may run on another thread while
// exit() runs: they must still be whole once every object of static storage
// of the program and of its libraries is gone. This reader runs after all
// of those, at the very end of exit(), so it meets nothing else.
std::atomic<bool> read_paths_at_exit{false};

void read_the_paths_last()
{
    if (!read_paths_at_exit) {
        return;
    }
    using namespace ara::phm::ipc;
    if (socket_directory + health_socket_name != "/var/run/adaptive/ara_PHM/ara_PHM.socket" ||
        socket_directory + callback_socket_name != "/var/run/adaptive/ara_PHM/safety.socket" ||
        configuration_directory != "/etc/adaptive/ara_PHM/") {
        static constexpr char text[] = "the socket paths were destroyed at exit\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, sizeof text - 1);
        ::_exit(3);
    }
}

// An executable's preinit functions run before the initialisers of every
// shared library (libhealthcli's texts among them), and exit handlers run in
// the reverse order of their registration: this one runs after every
// object of static storage went.
void register_first() { std::atexit(&read_the_paths_last); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const register_first_entry)() = &register_first;

TEST(Socket_paths_at_exit, DISABLED_program_exits_and_reads_the_paths_last)
{
    read_paths_at_exit = true;
    std::exit(0);
}

TEST(Socket_paths_at_exit, the_paths_are_whole_after_every_object_of_static_storage_went)
{
    EXPECT_EQ(nx::testing::run_exiting_case("Socket_paths_at_exit.DISABLED_program_exits_and_reads_the_paths_last"),
              "");
}

} // namespace
