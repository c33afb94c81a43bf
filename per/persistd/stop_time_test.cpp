// How long the built persistd takes to end on a machine without a log daemon
// (Daemon_process hides any that runs): asked to stop, or refused its
// configuration, it is gone within a second and the log library stays quiet.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "daemon_process.h"
#include "nx/testing/child_process.h"
#include "test_support.h"

namespace persistd_test {
namespace {

using namespace std::chrono_literals;
using Stop_clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto prompt_exit = 1s;

long long milliseconds(Stop_clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

class Stop_time_test : public ::testing::Test {
protected:
    Temp_dir dir{"persistd_stop_"};
    Daemon_files files{dir};
    Daemon_process daemon;
};

// The stop meets whatever the daemon is doing: waiting for the middleware's
// socket, serving connections, reading an opening or a request.
TEST_F(Stop_time_test, EndsWithinASecondOfSigtermWhateverItIsDoing)
{
    struct Row {
        const char* name;
        // The middleware's socket: none configured, or one that is not there.
        bool middleware_absent;
        bool clients;
    };
    const std::vector<Row> rows{
        {"idle, no middleware configured", false, false},
        {"waiting for the middleware's socket", true, false},
        {"serving a client, reading an opening and a request", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.middleware_absent) {
            files.settings["com_socket_name"] = dir.file("no_broker.sock");
            files.settings["com_socket_polling_timeout"] = 60;
        } else {
            files.settings["com_socket_name"] = "";
        }
        files.write_configuration();
        ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log);
        // Logged once the daemon handles stop signals; the socket listens before.
        ASSERT_TRUE(nx::testing::eventually([&] {
            return read_file(files.log).find("starting to read previous stats") != std::string::npos;
        })) << read_file(files.log);
        Client served;
        Client silent;
        Client halfway;
        if (row.clients) {
            ASSERT_TRUE(served.connect(files.socket));
            ASSERT_EQ(served.open({{"type", "kvs"}, {"app_id", "app"}, {"port_name", "a"}}), (json{{"Response", "Ok"}}));
            ASSERT_EQ(served.set_value("k", "v"), (json{{"Response", "Ok"}}));
            ASSERT_TRUE(halfway.connect(files.socket));
            ASSERT_EQ(halfway.open({{"type", "kvs"}, {"app_id", "app"}, {"port_name", "b"}}), (json{{"Response", "Ok"}}));
            const std::uint32_t length = 100;
            halfway.send_raw(std::string(reinterpret_cast<const char*>(&length), sizeof length) + "{\"Com");
            ASSERT_TRUE(silent.connect(files.socket));
        }
        const auto signalled = Stop_clock::now();
        EXPECT_EQ(daemon.stop(SIGTERM), 0) << read_file(files.log);
        const auto took = Stop_clock::now() - signalled;
        EXPECT_LT(took, prompt_exit) << milliseconds(took) << " ms";
        EXPECT_EQ(read_file(files.log).find("~DLT~"), std::string::npos) << read_file(files.log);
        if (row.clients) {
            // Served until the stop, which wrote the value out.
            EXPECT_NE(read_file(files.stats).find("\"app\""), std::string::npos) << read_file(files.stats);
        }
    }
}

// Timed from the refusal on: the start of a sanitized program alone can take
// most of a second on a loaded machine.
TEST_F(Stop_time_test, RefusedConfigurationEndsWithinASecondOfSayingWhy)
{
    const std::string missing = files.configuration + ".missing";
    const std::string incomplete = dir.write("incomplete.json", R"({"instance_id": "per_test"})");
    for (const auto& configuration : {missing, incomplete}) {
        SCOPED_TRACE(configuration);
        nx::testing::Child_process::Options options;
        options.add_environment = {"DLT_PIPE_DIR=" + files.log_daemon_folder};
        nx::testing::Child_process persistd({PERSISTD_PATH, "--config", configuration}, std::move(options));
        ASSERT_TRUE(persistd.wait_for_output(" fatal ")) << persistd.output() << persistd.errors();
        const auto refused = Stop_clock::now();
        ASSERT_TRUE(persistd.wait_for_exit(30s));
        const auto took = Stop_clock::now() - refused;
        EXPECT_NE(persistd.exit_code(), 0);
        EXPECT_LT(took, prompt_exit) << milliseconds(took) << " ms";
        EXPECT_EQ(persistd.output().find("~DLT~"), std::string::npos) << persistd.output();
    }
}

} // namespace
} // namespace persistd_test
