// ./tools/run as a newcomer uses it, with this build's programs, in a
// network namespace of the test's own (its fixed ports 3490 and 13400 stay
// free on the machine): as root, through procstarter in the private root,
// and as an unprivileged user, in a user namespace of the run. Every daemon
// says it is ready, a tester reads a data identifier, curl reads the REST
// example's resource, a second registry-only node learns the database
// example service by discovery, the update demo commits and rolls back, and Ctrl-C
// leaves no process, mount or socket of the run behind.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/reach.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace {

using nx::testing::Child_process;
using nx::testing::read_file;
namespace fs = std::filesystem;

constexpr auto start_time = std::chrono::seconds(120);
constexpr auto step_time = std::chrono::seconds(90);

struct Mode {
    const char* name;
    bool unprivileged;
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

const std::set<std::string> every_daemon = {"svcbrokerd", "bridge",   "logdaemons", "netmgmtd", "healthd",
                                            "execmand",   "persistd", "pkgmand",    "diagmand", "platwatchd",
                                            "provider",   "consumer", "diag_example", "restsrv",
                                            "sfw_service", "registry", "registry_port", "example_port", "media_port",
                                            "wexasrv", "vbus", "mapping_example", "registry2"};

std::string link_of(const std::string& path)
{
    std::error_code error;
    return fs::read_symlink(path, error).string();
}

// The processes whose namespace of `kind` ("net", "mnt") is `identity`.
std::vector<std::string> processes_in(const std::string& kind, const std::string& identity)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) {
            continue;
        }
        if (link_of(entry.path().string() + "/ns/" + kind) == identity) {
            std::string command = read_file(entry.path().string() + "/cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.push_back(pid + ": " + command);
        }
    }
    return found;
}

// "  <name>  ready" or "  <name>  not started: ..." lines of the summary.
std::map<std::string, std::string> summary_of(const std::string& output)
{
    std::map<std::string, std::string> states;
    for (const auto& line : nx::testing::split(output, '\n')) {
        if (line.size() < 3 || line.substr(0, 2) != "  " || line[2] == ' ') {
            continue;
        }
        const auto end = line.find(' ', 2);
        if (end == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(2, end - 2);
        if (every_daemon.contains(name)) {
            states[name] = line.substr(line.find_first_not_of(' ', end));
        }
    }
    return states;
}

class Tools_run : public ::testing::TestWithParam<Mode> {};

TEST_P(Tools_run, starts_every_daemon_serves_and_stops_without_a_trace)
{
    const Mode& mode = GetParam();
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root (the run's network namespace and the private root)");
    }
    auto ns = nx::testing::Net_namespace::create();
    if (!ns) {
        NX_SKIP_MISSING("network namespaces");
    }
    nx::testing::Temp_dir dir("tools_run_test_");
    const std::string state = dir.file("state");
    fs::create_directories(state);
    std::vector<std::string> as_user;
    if (mode.unprivileged) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        // The user must reach the programs and own the state folder.
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_EQ(::chown(state.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        as_user = {nx::testing::find_program("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    // The checkout may lie where the user cannot go (root's home): its run
    // sees the folders in a mount namespace that opens the way to them.
    const std::vector<std::string> reach =
        mode.unprivileged ? nx::testing::reachable_by_every_user({BUILD_DIR, SOURCE_DIR}) : std::vector<std::string>{};
    auto inside = [&](std::vector<std::string> command, bool as_the_user) {
        std::vector<std::string> whole = as_the_user ? reach : std::vector<std::string>{};
        const auto prefix = ns->exec_prefix();
        whole.insert(whole.end(), prefix.begin(), prefix.end());
        if (as_the_user) {
            whole.insert(whole.end(), as_user.begin(), as_user.end());
        }
        whole.insert(whole.end(), command.begin(), command.end());
        return whole;
    };
    const std::string env = nx::testing::find_program("env");
    const std::vector<std::string> settings = {env, "NX_BUILD_DIR=" BUILD_DIR, "NX_RUN_NO_BUILD=1",
                                               "NX_RUN_DIR=" + state};
    auto with_settings = [&](std::vector<std::string> command) {
        command.insert(command.begin(), settings.begin(), settings.end());
        return command;
    };

    Child_process::Options options;
    options.stderr_path = dir.file("run.err");
    options.stop_signal = SIGINT;
    Child_process run(inside(with_settings({"bash", SOURCE_DIR "/tools/run"}), mode.unprivileged), options);
    ASSERT_TRUE(run.wait_for_output("Ctrl-C stops everything.", start_time))
        << run.output() << read_file(dir.file("run.err"));
    const auto states = summary_of(run.output());
    for (const auto& name : every_daemon) {
        EXPECT_EQ(states.contains(name) ? states.at(name) : "missing", "ready") << name << "\n" << run.output();
    }

    Child_process tester(inside({"python3", SOURCE_DIR "/tools/uds_request.py", "22", "F1", "90"}, false));
    ASSERT_TRUE(tester.wait_for_exit(step_time));
    EXPECT_TRUE(tester.exited_with(0)) << tester.output() << tester.errors();
    EXPECT_TRUE(tester.output().starts_with("62 f1 90")) << tester.output();

    Child_process rest(inside({"curl", "-s", "http://127.0.0.1:8480/hello"}, false));
    ASSERT_TRUE(rest.wait_for_exit(step_time));
    EXPECT_TRUE(rest.exited_with(0)) << rest.errors();
    EXPECT_EQ(rest.output(), R"({"message":"hello"})");

    Child_process doors(inside({"curl", "-s", "http://127.0.0.1:8490/vehicle/doors?$limit=2"}, false));
    ASSERT_TRUE(doors.wait_for_exit(step_time));
    EXPECT_TRUE(doors.exited_with(0)) << doors.errors();
    EXPECT_NE(doors.output().find(R"("status":"ok")"), std::string::npos) << doors.output();

    // The framework's example service answers a subscription over its
    // websocket (the README's try-it line, as a script).
    Child_process subscriber(inside({"/usr/bin/python3", "-c",
                                     "import asyncio, json, websockets\n"
                                     "async def main():\n"
                                     "    async with websockets.connect('ws://127.0.0.1:8482/') as ws:\n"
                                     "        await ws.send(json.dumps({'type': 'subscribe', 'event': '/example/counter'}))\n"
                                     "        print(await asyncio.wait_for(ws.recv(), 10))\n"
                                     "asyncio.run(main())\n"},
                                    false));
    ASSERT_TRUE(subscriber.wait_for_exit(step_time));
    EXPECT_TRUE(subscriber.exited_with(0)) << subscriber.errors();
    EXPECT_NE(subscriber.output().find(R"("status":"ok")"), std::string::npos) << subscriber.output();

    // The framework's service registry behind sfw-host, through the run's
    // forwarded port: its service list, empty.
    Child_process registry(inside({"curl", "-s", "http://[::1]:18080/"}, false));
    ASSERT_TRUE(registry.wait_for_exit(step_time));
    EXPECT_TRUE(registry.exited_with(0)) << registry.errors();
    EXPECT_TRUE(registry.output().starts_with(R"({"data":[)")) << registry.output();

    // The database example service beside it, registered there, and the
    // example client following its "lamp" through the registry.
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return read_file(state + "/log/registry.log").find("available") != std::string::npos; },
        step_time))
        << read_file(state + "/log/registry.log");
    Child_process things(inside({"curl", "-s", "http://[::1]:18081/example/things?title=lamp"}, false));
    ASSERT_TRUE(things.wait_for_exit(step_time));
    EXPECT_TRUE(things.exited_with(0)) << things.errors();
    EXPECT_NE(things.output().find(R"("title":"lamp")"), std::string::npos) << things.output();
    // The second node learned that service from the first node's offers
    // on their link, and sends its clients there.
    const std::string second_node = read_file(state + "/log/registry2.log");
    EXPECT_NE(second_node.find("second node: example is at http://[fd00:58::1]:8080"), std::string::npos)
        << second_node;
    Child_process albums(inside({"curl", "-s", "http://[::1]:18082/media/albums?$limit=1"}, false));
    ASSERT_TRUE(albums.wait_for_exit(step_time));
    EXPECT_TRUE(albums.exited_with(0)) << albums.errors();
    EXPECT_NE(albums.output().find(R"("total")"), std::string::npos) << albums.output();

    // The mapping example fed by the vehicle-bus stand-in: the speed it
    // serves changes with the bus's frames (one a second).
    std::set<std::string> speeds;
    std::string speed_answer;
    EXPECT_TRUE(nx::testing::eventually(
        [&] {
            Child_process speed(inside({"curl", "-s", "http://[::1]:8083/car/signals?name=speed"}, false));
            if (speed.wait_for_exit(step_time) && speed.exited_with(0)) {
                speed_answer = speed.output();
                const auto at = speed_answer.find(R"("value":)");
                if (at != std::string::npos && speed_answer.find(R"("valid":true)") != std::string::npos) {
                    speeds.insert(speed_answer.substr(at, speed_answer.find_first_of(",}", at) - at));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return speeds.size() >= 2;
        },
        step_time))
        << speed_answer;
    // The bus's function unit serves its list to the mapping example, which
    // asks for it once the bus is there: the list may come after "ready".
    std::string texts_answer;
    EXPECT_TRUE(nx::testing::eventually(
        [&] {
            Child_process texts(inside({"curl", "-s", "http://[::1]:8083/car/texts?name=text%201"}, false));
            if (texts.wait_for_exit(step_time) && texts.exited_with(0)) {
                texts_answer = texts.output();
                if (texts_answer.find(R"("index":2,"name":"text 1")") != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
        },
        step_time))
        << texts_answer;

    std::string private_root;
    int root_namespace = -1;
    {
        Child_process demo(inside(with_settings({"bash", SOURCE_DIR "/tools/update-demo"}), mode.unprivileged));
        ASSERT_TRUE(demo.wait_for_exit(step_time)) << demo.output();
        EXPECT_TRUE(demo.exited_with(0)) << demo.output() << demo.errors();
        for (const char* step : {"committed\n", "rolled back\n", "installed: demo 1.0.0\n"}) {
            EXPECT_NE(demo.output().find(step), std::string::npos) << step << "\n" << demo.output();
        }
        EXPECT_EQ(demo.output().find("installed: demo 1.0.1\n"), std::string::npos) << demo.output();
        const std::string environment = read_file(state + "/run.env");
        const auto holder = environment.find("NX_RUN_HOLDER=");
        ASSERT_NE(holder, std::string::npos) << environment;
        const std::string holder_ns =
            "/proc/" + environment.substr(holder + 14, environment.find('\n', holder) - holder - 14) + "/ns/mnt";
        private_root = link_of(holder_ns);
        ASSERT_FALSE(private_root.empty());
        // Held open, the run's mount namespace outlives the run, so that no
        // namespace made later (another test's) takes its number.
        root_namespace = ::open(holder_ns.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(root_namespace, 0);
    }

    // A namespace's identity, as /proc/<pid>/ns/net names it.
    struct stat named {};
    ASSERT_EQ(::stat(("/run/netns/" + ns->name()).c_str(), &named), 0);
    const std::string network = "net:[" + std::to_string(named.st_ino) + "]";
    // Ctrl-C, and a stop signal while the daemons stop (the run's first
    // step of stopping ends its idle sleep): the run still stops every one.
    const std::size_t running = processes_in("net", network).size();
    run.kill(SIGINT);
    EXPECT_TRUE(
        nx::testing::eventually([&] { return processes_in("net", network).size() < running; }, step_time));
    run.kill(SIGTERM);
    ASSERT_TRUE(run.wait_for_exit(std::chrono::seconds(30))) << "still running after Ctrl-C";
    EXPECT_TRUE(run.output().ends_with("stopped\n")) << run.output();
    EXPECT_EQ(processes_in("net", network), std::vector<std::string>{});
    EXPECT_EQ(processes_in("mnt", private_root), std::vector<std::string>{});
    ::close(root_namespace);
    EXPECT_EQ(read_file("/proc/self/mountinfo").find(state), std::string::npos);
    for (const char* left : {"/root", "/notify", "/dlt", "/run.env"}) {
        EXPECT_FALSE(fs::exists(state + left)) << left;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Tools_run,
    ::testing::Values(Mode{"as_root", false}, Mode{"unprivileged", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
