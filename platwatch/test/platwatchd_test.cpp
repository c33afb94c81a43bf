// platwatchd as a process: the services it watches are small test servers
// behind svcbrokerd, started as units of the systemctl stand-in, and the
// storage is a real key-value JSON file. The tests look at what the
// monitor does to the outside: the systemctl calls it makes, the reset
// program it runs, what it tells the execution and health managers.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "nx/testing/child_process.h"
#include "nx/testing/journal.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using nx::testing::read_file;
using nx::testing::write_file;
using Clock = std::chrono::steady_clock;

// A trailing newline adds no empty last line, and empty text gives an empty vector, so a log that
// nothing has been written to yet counts as zero entries.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A UNIX stream socket that accepts any number of clients and hands every
// complete message to the journal: NUL-ended text (execution manager) or a
// 64-bit host-order length and the text (health manager).
class Fake_manager {
public:
    // Chosen once per manager and applied to all of its clients: it decides how take_messages()
    // cuts the byte stream into messages.
    enum class Framing { nul_ended, length_prefixed };

    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns; until serve() accepts it, the connection waits in the backlog.
    // Failure to bind or listen throws, and then no thread has been started that would need
    // joining.
    Fake_manager(const std::string& path, Framing framing) : m_framing(framing)
    {
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the array, and the address was zeroed above, so the
        // path stays NUL-ended. Paths must fit into sun_path; a longer one would be cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 8) != 0) {
            throw std::runtime_error("cannot listen on " + path);
        }
        m_thread = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptors are closed, because serve() polls and reads them
    // and appends to m_clients without a lock. After the join this is the only user of both.
    ~Fake_manager()
    {
        m_stop.store(true);
        m_thread.join();
        for (const int client : m_clients) {
            ::close(client);
        }
        ::close(m_socket);
    }

    // Public because the tests wait on it, compare it and clear it between rounds. Texts stand in
    // the order in which serve() completed them.
    nx::testing::Journal messages;

private:
    // Runs on m_thread until m_stop is set. Three indexes go together: fds[0] is the listening
    // socket, and fds[i] belongs to m_clients[i - 1] and buffers[i - 1]. Clients are only
    // appended, even after they hang up, so the indexes stay in step.
    void serve()
    {
        std::vector<std::string> buffers;
        while (!m_stop.load()) {
            std::vector<pollfd> fds{{m_socket, POLLIN, 0}};
            for (const int client : m_clients) {
                fds.push_back({client, POLLIN, 0});
            }
            // The 20 ms limit bounds how long the destructor waits for the loop to see m_stop. A
            // timeout and an interrupted poll are treated alike: look at the flag and try again.
            if (::poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    m_clients.push_back(client);
                    buffers.emplace_back();
                }
            }
            // The bound is fds.size(), not m_clients.size(): a client accepted just above has no
            // entry in fds yet and is first read in the next pass.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) {
                    continue;
                }
                char data[4096];
                const ssize_t count = ::read(fds[i].fd, data, sizeof data);
                // End of stream and read errors add nothing, so an unfinished message from a
                // client that has gone is not reported.
                if (count > 0) {
                    buffers[i - 1].append(data, static_cast<std::size_t>(count));
                    take_messages(buffers[i - 1]);
                }
            }
        }
    }

    // One read may bring several messages or only a piece of one, so the loop takes out all
    // complete messages and leaves the rest for the next read. With NUL-ended framing, "4001 0", a
    // NUL and then "40" give one message and leave "40" in the buffer.
    void take_messages(std::string& buffer)
    {
        for (;;) {
            if (m_framing == Framing::nul_ended) {
                const auto end = buffer.find('\0');
                if (end == std::string::npos) {
                    return;
                }
                auto text = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                // Line breaks become blanks and trailing blanks go, so each message is a single
                // line that tests can compare exactly: "4001 0\n" is recorded as "4001 0".
                for (auto& character : text) {
                    character = character == '\n' ? ' ' : character;
                }
                while (!text.empty() && text.back() == ' ') {
                    text.pop_back();
                }
                messages.add(text);
            } else {
                std::uint64_t length = 0;
                // The length can be read only when all its 8 bytes are there. The check after it
                // waits for the text as well: a text of 5 bytes is taken out once the buffer holds
                // 13.
                if (buffer.size() < sizeof length) {
                    return;
                }
                // Copied rather than read through a cast pointer, which would need suitable
                // alignment. The bytes are used in host order, as sender and receiver run on the
                // same machine.
                std::memcpy(&length, buffer.data(), sizeof length);
                if (buffer.size() < sizeof length + length) {
                    return;
                }
                messages.add(buffer.substr(sizeof length, length));
                buffer.erase(0, sizeof length + length);
            }
        }
    }

    Framing m_framing;
    int m_socket = -1;
    // Owned here. The thread fills it while running; the destructor touches it only after the
    // join.
    std::vector<int> m_clients;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Gives each test a folder of its own that holds the broker's socket, the units, the record of
// systemctl calls and the logs. Tests add and start their units first, then start the monitor with
// a configuration, and end it through stop_orderly().
class Platwatchd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Parents come before their subfolders, since mkdir creates one level only.
        for (const char* folder : {"systemd", "systemd/units", "em", "dlt"}) {
            ::mkdir(dir.file(folder).c_str(), 0755);
        }
        Child_process::Options options;
        options.output_path = dir.file("svcbrokerd.log");
        broker = std::make_unique<Child_process>(std::vector<std::string>{SVCBROKERD_BINARY, "-d", "-e", dir.file("sm"),
                                                                          "-g", dir.file("gw_"), "--log_mode",
                                                                          "console", "--log_level", "warn"},
                                                 options);
        // The broker makes its socket some time after its process starts. Services and the monitor
        // need it there, so nothing else is started before it shows.
        ASSERT_TRUE(nx::testing::eventually([&] { return ::access(dir.file("sm").c_str(), F_OK) == 0; }));
        // Listening before any monitor runs, so that the first report to the execution manager is
        // not lost.
        execmand =
            std::make_unique<Fake_manager>(dir.file("em/application_client.0.sock"), Fake_manager::Framing::nul_ended);
        // Appends one line per run, which makes the number of runs visible: a log of exactly
        // "reset\n" means the program ran once.
        write_executable(dir.file("RebootKick"), "#!/bin/sh\necho reset >> " + dir.file("reset.log") + "\n");
    }

    // The unit scripts loop without end, so each one has to be stopped. This runs while the broker
    // and the folder still exist, because members are destroyed after TearDown().
    void TearDown() override
    {
        for (const auto& unit : units) {
            systemctl({"stop", unit});
        }
    }

    static void write_executable(const std::string& path, const std::string& text)
    {
        write_file(path, text);
        ::chmod(path.c_str(), 0755);
    }

    std::vector<std::string> environment() const
    {
        const char* path = std::getenv("PATH");
        return {"NX_ARASVCBROKERD=" + dir.file("sm"),
                "NX_SYSTEMD_DIR=" + dir.file("systemd"),
                std::string("PATH=") + NX_SYSTEMCTL_DIR + ":" + (path ? path : "/usr/bin:/bin"),
                "APP_INSTANCE_ID=platwatchd",
                "SOCKET_DIR=" + dir.file("em"),
                "PLATWATCH_RESET_PROGRAM=" + dir.file("RebootKick"),
                "DLT_PIPE_DIR=" + dir.file("dlt"),
                // The state-management stand-in's control socket.
                "NX_STM_CONTROL=" + dir.file("stm.sock")};
    }

    // Returns the exit code, or -1 when the command has not ended within 60 s, so a comparison
    // with 0 covers a hang as well.
    int systemctl(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{std::string(NX_SYSTEMCTL_DIR) + "/systemctl"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Child_process::Options options;
        options.add_environment = environment();
        Child_process child(command, options);
        return child.wait_for_exit(60s) ? child.exit_code() : -1;
    }

    // A unit whose main process stays while the service it starts may be
    // killed on its own: the unit stays active with its service gone.
    void add_service_unit(const std::string& unit, const std::string& kind)
    {
        // Noted before the script is written, so TearDown() stops the unit even if the test ends
        // early.
        units.push_back(unit);
        // Both the output and the process id are written with ">", so a restart replaces what the
        // former service left. "$!" is the id of the service in the background, not of the shell
        // that stays as the unit's main process.
        write_executable(dir.file("systemd/units/" + unit),
                         "#!/bin/sh\nexport NX_ARASVCBROKERD=" + dir.file("sm") + "\n" + SERVICE_DOUBLE_BINARY + " " +
                             kind + " > " + dir.file(unit + ".out") + " 2>&1 &\necho $! > " +
                             dir.file(unit + ".service_pid") + "\nwhile :; do sleep 0.1; done\n");
    }

    // For pairs judged by a stored value instead of by a service's answers: the unit only has to
    // be there to be restarted.
    void add_idle_unit(const std::string& unit)
    {
        units.push_back(unit);
        write_executable(dir.file("systemd/units/" + unit), "#!/bin/sh\nwhile :; do sleep 0.1; done\n");
    }

    // 0 means that no id has been written yet; std::stol would throw on the empty text. Check for
    // 0 before passing the result to kill().
    pid_t service_pid(const std::string& unit) const
    {
        const auto text = read_file(dir.file(unit + ".service_pid"));
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }

    // The word stays in the file after the service is killed, so on its own it does not prove a
    // living service. After a restart, combine it with a changed service_pid().
    bool service_offering(const std::string& unit) const
    {
        return read_file(dir.file(unit + ".out")).find("offering") != std::string::npos;
    }

    // Whole lines are compared: "restart -- persistd" does not count a call whose unit name merely
    // begins with persistd.
    std::size_t calls(const std::string& line) const
    {
        std::size_t count = 0;
        for (const auto& entry : lines_of(read_file(dir.file("systemd/calls")))) {
            count += entry == line ? 1 : 0;
        }
        return count;
    }

    // Writes the configuration and starts the monitor in the test's folder. The words of the
    // prefix come first and must end by executing the rest, as unshare and "exec" do; the process
    // id then stays the same throughout and a signal sent to the returned child reaches the
    // monitor itself.
    std::unique_ptr<Child_process> start_platwatchd(const std::string& configuration,
                                                    std::vector<std::string> prefix = {})
    {
        write_file(dir.file("platwatch.json"), configuration);
        std::vector<std::string> command = std::move(prefix);
        // After "sh", which becomes $0, the folder, the program and the configuration arrive as $1
        // to $3. Passed this way they need no quoting inside the script text.
        for (const auto& part :
             {std::string("/bin/sh"), std::string("-c"), std::string("cd \"$1\" && exec \"$2\" \"$3\""),
              std::string("sh"), dir.path(), std::string(PLATWATCHD_BINARY), dir.file("platwatch.json")}) {
            command.push_back(part);
        }
        Child_process::Options options;
        options.add_environment = environment();
        // A file rather than a pipe, so the tests can search the log while the monitor is still
        // running.
        options.stderr_path = dir.file("platwatchd.err");
        return std::make_unique<Child_process>(command, options);
    }

    // One entry of the mapping. The interval is in milliseconds; reactions is ready JSON, several
    // objects being joined by commas. The service name is inserted as it is, so it must not
    // contain quotes or backslashes.
    static std::string pair(const std::string& type, const std::string& service, int interval, int retry,
                            const std::string& reactions)
    {
        return R"({"observable": {"type": ")" + type + R"(", "interval": )" + std::to_string(interval) +
            R"(, "retry": )" + std::to_string(retry) + R"(, "service": ")" + service + R"("}, "reactions": [)" +
            reactions + "]}";
    }

    static std::string mapping(const std::string& pairs) { return R"({"ObservableReactionMapping": [)" + pairs + "]}"; }

    // The wait of 30 s is longer than the 10 s allowed, so a slow stop is still reported with its
    // exit code and log, and only a hang fails the wait. A failed ASSERT leaves just this helper,
    // not the calling test.
    void stop_orderly(Child_process& daemon, int signal_number = SIGTERM)
    {
        const auto before = Clock::now();
        daemon.kill(signal_number);
        ASSERT_TRUE(daemon.wait_for_exit(30s));
        EXPECT_TRUE(daemon.exited_with(0)) << "exit code " << daemon.exit_code() << "\n"
                                           << read_file(dir.file("platwatchd.err")) << daemon.output();
        EXPECT_LT(Clock::now() - before, 10s);
    }

    // Declared first and so destroyed last, after the broker and the manager whose sockets lie in
    // it.
    nx::testing::Temp_dir dir;
    std::unique_ptr<Child_process> broker;
    std::unique_ptr<Fake_manager> execmand;
    std::vector<std::string> units;
};

// A watched service that stops answering while its unit stays active gets
// exactly one restart of its unit, after about (retry + 2) intervals; the
// restarted service is found again and judged alive, so no further restart
// follows. One monitor watches both kinds of service, each pair on its own.
TEST_F(Platwatchd, KilledServiceGivesOneRestartAndIsFoundAgain)
{
    struct Case {
        const char* kind;
        const char* unit;
        const char* type;
    };
    const std::vector<Case> cases{{"ucm", "pkgmand", "UCM"}, {"dm", "diagmand", "DM"}};
    const auto restart = [](const Case& c) { return std::string("restart -- ") + c.unit; };
    std::string pairs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        add_service_unit(c.unit, c.kind);
        ASSERT_EQ(systemctl({"start", c.unit}), 0);
        // The monitor starts only when the service is on offer; otherwise a slow service start
        // could be taken for a death and bring a restart the test does not expect.
        ASSERT_TRUE(nx::testing::eventually([&] { return service_offering(c.unit); }))
            << read_file(dir.file("systemd/state/" + std::string(c.unit) + ".log"))
            << read_file(dir.file(std::string(c.unit) + ".out"));
        pairs += (pairs.empty() ? "" : ",") + pair(c.type, c.unit, 300, 1, R"({"type": "RESTART_PROCESS"})");
    }

    auto daemon = start_platwatchd(mapping(pairs));
    // About eight intervals of 300 ms, more than the three that a death declaration takes, so a
    // service wrongly judged dead would have been restarted by now.
    std::this_thread::sleep_for(2500ms);
    std::vector<pid_t> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        ASSERT_EQ(calls(restart(c)), 0u) << read_file(dir.file("platwatchd.err"));
        // Read before the killing, because the restarted unit overwrites the file. These ids later
        // tell the new service from the old one.
        first.push_back(service_pid(c.unit));
        // kill() with 0 would signal the whole process group, the test included.
        ASSERT_GT(first.back(), 0);
    }
    for (const pid_t pid : first) {
        ::kill(pid, SIGKILL);
    }
    const auto killed = Clock::now();
    // Each restart's time, as soon as it shows.
    std::vector<std::optional<Clock::time_point>> restarted(cases.size());
    // Both units are looked at in every round and each keeps the time at which its call was first
    // seen. Waiting for one after the other would give the second a time that depends on the
    // first.
    ASSERT_TRUE(nx::testing::eventually([&] {
        bool all = true;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (!restarted[i] && calls(restart(cases[i])) >= 1) {
                restarted[i] = Clock::now();
            }
            all = all && restarted[i].has_value();
        }
        return all;
    })) << read_file(dir.file("platwatchd.err"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].unit);
        // With retry 1 a death takes about (1 + 2) * 300 = 900 ms. The kill can fall anywhere
        // between two checks, so up to one interval may already be over: 900 - 300 = 600 ms.
        EXPECT_GE(*restarted[i] - killed, 600ms);
        // Both conditions are needed: the old output also says "offering", and a new id alone does
        // not show that the service is ready.
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return service_pid(cases[i].unit) != first[i] && service_offering(cases[i].unit); }));
    }
    // Alive again: judged on answers, no second restart.
    std::this_thread::sleep_for(5s);
    for (const auto& c : cases) {
        EXPECT_EQ(calls(restart(c)), 1u) << c.unit << "\n" << read_file(dir.file("platwatchd.err"));
    }
    stop_orderly(*daemon);
}

// State management from outside: a datagram socket of the test, bound so
// the stand-in answers with the sequence number and the confirmations.
class State_announcer {
public:
    // The control path is only stored and is turned into an address for each announcement; the
    // test's own path must be free, since bind fails on an existing file.
    State_announcer(const std::string& own_path, std::string control) : m_control(std::move(control))
    {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto address = address_of(own_path);
        if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind " + own_path);
        }
    }
    ~State_announcer() { ::close(m_socket); }

    // The answers to one announcement: "announced <n> <state>" and the
    // confirmation, in arrival order.
    std::vector<std::string> announce(const std::string& state)
    {
        const auto address = address_of(m_control);
        if (::sendto(m_socket, state.data(), state.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                     sizeof address) != static_cast<ssize_t>(state.size())) {
            // Failures come back as texts in brackets, so a caller's comparison fails and prints
            // what happened.
            return {"(not sent)"};
        }
        std::vector<std::string> answers;
        // Two datagrams are expected, each read by one recv(). If one does not come within 30 s
        // the loop ends there, so a missing first answer gives a vector of one element.
        for (int i = 0; i < 2; ++i) {
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, 30000) != 1) {
                answers.emplace_back("(nothing)");
                break;
            }
            char buffer[256];
            const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
            // A failed recv() returns -1, which as an unsigned size would be enormous; the lower
            // limit of 0 turns it into an empty answer.
            answers.emplace_back(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        }
        return answers;
    }

private:
    static sockaddr_un address_of(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    std::string m_control;
    int m_socket = -1;
};

// While state management prepares a shutdown ("kPrepSD") the monitor stops
// checking, so a service that goes down meanwhile gets no reaction; "kOn"
// is confirmed with its own sequence number once checking has started
// again, and the reaction follows, once.
TEST_F(Platwatchd, ReactionsWaitUnderPrepareShutdownAndFollowOn)
{
    add_service_unit("pkgmand", "ucm");
    ASSERT_EQ(systemctl({"start", "pkgmand"}), 0);
    ASSERT_TRUE(nx::testing::eventually([&] { return service_offering("pkgmand"); }));
    const std::string restart = "restart -- pkgmand";
    auto daemon = start_platwatchd(mapping(pair("UCM", "pkgmand", 300, 1, R"({"type": "RESTART_PROCESS"})")));
    // Announcing before the control socket exists would only give "(not sent)".
    ASSERT_TRUE(nx::testing::eventually([&] { return ::access(dir.file("stm.sock").c_str(), F_OK) == 0; }))
        << read_file(dir.file("platwatchd.err"));
    std::this_thread::sleep_for(1500ms); // the service is found and judged alive
    State_announcer state(dir.file("tester.sock"), dir.file("stm.sock"));

    const auto prepare = state.announce("kPrepSD");
    ASSERT_EQ(prepare.size(), 2u);
    ASSERT_TRUE(prepare[0].starts_with("announced ")) << prepare[0];
    // "announced " has 10 characters, and std::stoul stops at the blank after the number:
    // "announced 3 kPrepSD" gives 3. The start value is not assumed; the later checks count on
    // from it.
    const unsigned long first = std::stoul(prepare[0].substr(10));
    EXPECT_EQ(prepare[0], "announced " + std::to_string(first) + " kPrepSD");
    EXPECT_EQ(prepare[1], "confirmed platwatchd " + std::to_string(first) + " kPrepSD 0");

    const auto pid = service_pid("pkgmand");
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // Well past (retry + 2) intervals: nothing while the shutdown is prepared.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(calls(restart), 0u) << read_file(dir.file("platwatchd.err"));

    // announce() returns only after the confirmation has come or the wait has run out, so the time
    // taken next lies after the point where checking has begun again.
    const auto on = state.announce("kOn");
    const auto confirmed = Clock::now();
    // Exactly one higher than before, as this test made no other announcement in between.
    EXPECT_EQ(on, (std::vector<std::string>{"announced " + std::to_string(first + 1) + " kOn",
                                            "confirmed platwatchd " + std::to_string(first + 1) + " kOn 0"}));
    // No check ran during the preparation, so no death was reported and none is waiting to be
    // handled. The new checks first have to find the service gone, which takes the 600 ms demanded
    // below.
    EXPECT_EQ(calls(restart), 0u) << "the reaction came before checking started again";
    ASSERT_TRUE(nx::testing::eventually([&] { return calls(restart) >= 1; }))
        << read_file(dir.file("platwatchd.err"));
    EXPECT_GE(Clock::now() - confirmed, 600ms);
    ASSERT_TRUE(nx::testing::eventually([&] { return service_pid("pkgmand") != pid && service_offering("pkgmand"); }));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(calls(restart), 1u) << read_file(dir.file("platwatchd.err"));
    stop_orderly(*daemon);
    EXPECT_NE(::access(dir.file("stm.sock").c_str(), F_OK), 0) << "the control socket stays after the end";
}

// The unit idles throughout; what decides is the number in the storage. Both halves use the same
// configuration, so the different outcome comes from the value alone.
TEST_F(Platwatchd, StorageReferenceValueDecidesAndResetRunsTheProgram)
{
    write_file(dir.file("kvs.json"), "");
    // Maps the short name to the file in the test's folder. The storing helper and the monitor
    // both run with that folder as working directory, where this mapping lies.
    write_file(dir.file("ara_PM.json"),
               R"({"kvsbackend": "json", "kvsdbmappings": [{"shortname": "Key_Value_Platwatch", "path": ")" +
                   dir.file("kvs.json") + R"("}]})");
    // Writes the value through a separate process and waits for its exit, so that the writer is
    // done before a monitor opens the storage.
    auto store = [&](const std::string& value) {
        Child_process child({"/bin/sh", "-c",
                             "cd \"$1\" && exec \"$2\" kvs-set Key_Value_Platwatch platwatch-key-value \"$3\"", "sh",
                             dir.path(), SERVICE_DOUBLE_BINARY, value});
        return child.wait_for_exit(30s) && child.exited_with(0);
    };
    add_idle_unit("persistd");
    ASSERT_EQ(systemctl({"start", "persistd"}), 0);
    const auto configuration =
        mapping(pair("PM", "persistd", 300, 1, R"({"type": "RESTART_PROCESS"}, {"type": "RESET_ECU"})"));

    // The reference value: nothing happens.
    ASSERT_TRUE(store("1000"));
    {
        // The block ends the first monitor before the value is changed, so one process sees only
        // 1000 and the next only 7.
        auto daemon = start_platwatchd(configuration);
        // Ten intervals of 300 ms, while a failing value would lead to a restart after about
        // three.
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(calls("restart -- persistd"), 0u) << read_file(dir.file("platwatchd.err"));
        EXPECT_EQ(read_file(dir.file("reset.log")), "");
        stop_orderly(*daemon);
    }

    // Another value: the restart, then the reset program, once.
    ASSERT_TRUE(store("7"));
    // Taken before the process starts, so start-up time counts too; the limit below is a lower one
    // and this can only lengthen the measured time.
    const auto started = Clock::now();
    auto daemon = start_platwatchd(configuration);
    ASSERT_TRUE(nx::testing::eventually([&] { return calls("restart -- persistd") >= 1; }));
    EXPECT_GE(Clock::now() - started, 600ms);
    ASSERT_TRUE(nx::testing::eventually([&] { return !read_file(dir.file("reset.log")).empty(); }));
    EXPECT_EQ(read_file(dir.file("reset.log")), "reset\n");
    // The value is still 7 and later checks go on failing, but a death that was already reported
    // must not bring a second restart.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(calls("restart -- persistd"), 1u);
    EXPECT_TRUE(nx::testing::eventually([&] {
        return read_file(dir.file("platwatchd.err")).find("Initial Data 7 is not equal reference value 1000") !=
            std::string::npos;
    }));
    stop_orderly(*daemon);
}

// Shell characters in a unit name are refused when the configuration is
// read; the other pair still works. SIGTERM and SIGINT end the monitor in
// order, with exit status 0, and the execution manager hears running, then
// terminating.
TEST_F(Platwatchd, UnsafeUnitNameRefusedAndSignalsStopInOrder)
{
    add_idle_unit("persistd");
    ASSERT_EQ(systemctl({"start", "persistd"}), 0);
    // A shell that got the unit name as part of a command line would run the touch and create this
    // file; its absence at the end of each round shows that this did not happen.
    const auto marker = dir.file("injected");
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        // Both rounds share one manager. Without the clearing, the exact comparison below would
        // also see the first round's messages.
        execmand->messages.clear();
        auto daemon = start_platwatchd(mapping(pair("PM", "persistd;touch " + marker, 100, 0, R"({"type": "1"})") +
                                               "," + pair("PM", "persistd", 100, 0, R"({"type": "1"})")));
        ASSERT_TRUE(execmand->messages.wait_for("4001 0"));
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return read_file(dir.file("platwatchd.err")).find("Invalid unit name") != std::string::npos; }));
        // No storage is configured, so the valid pair fails and restarts its
        // unit; the refused one never reaches systemctl.
        ASSERT_TRUE(nx::testing::eventually([&] { return calls("restart -- persistd") >= 1; }));
        // The reports are compared after the exit, since the last of them is sent while the
        // monitor is stopping.
        stop_orderly(*daemon, signal_number);
        EXPECT_EQ(execmand->messages.lines(), (std::vector<std::string>{"4000 platwatchd", "4001 0", "4001 1"}));
        EXPECT_EQ(::access(marker.c_str(), F_OK), -1);
        // The record of calls is kept across the rounds, so the second round looks through the
        // first one's calls again.
        for (const auto& line : lines_of(read_file(dir.file("systemd/calls")))) {
            EXPECT_EQ(line.find("touch"), std::string::npos) << line;
        }
    }
}

// A missing configuration is not fatal: the monitor reports that it is running, logs the failed
// read and stays until the signal. A missing instance name is fatal and ends it with status 1
// before any signal.
TEST_F(Platwatchd, WithoutConfigurationItWaitsForTheSignal)
{
    Child_process::Options options;
    options.add_environment = environment();
    options.stderr_path = dir.file("platwatchd.err");
    // Started directly, because start_platwatchd() writes a configuration and passes its path.
    Child_process daemon({PLATWATCHD_BINARY}, options);
    ASSERT_TRUE(execmand->messages.wait_for("4001 0"));
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return read_file(dir.file("platwatchd.err")).find("Couldn't read file") != std::string::npos; }));
    stop_orderly(daemon);

    Child_process::Options bare;
    // The variable has to be removed explicitly, as the test itself may have been started with it
    // set.
    bare.unset_environment = {"APP_INSTANCE_ID"};
    bare.add_environment = {"NX_ARASVCBROKERD=" + dir.file("sm"), "DLT_PIPE_DIR=" + dir.file("dlt")};
    Child_process unnamed({PLATWATCHD_BINARY}, bare);
    ASSERT_TRUE(unnamed.wait_for_exit(30s));
    EXPECT_TRUE(unnamed.exited_with(1));
    EXPECT_NE(unnamed.errors().find("APP_INSTANCE_ID"), std::string::npos) << unnamed.errors();
}

TEST_F(Platwatchd, WithoutTheCommunicationDaemonItSaysSoAndExits1)
{
    Child_process::Options options;
    // The instance name is given, so the exit cannot come from its absence; only the broker's
    // socket path leads nowhere.
    options.add_environment = {"NX_ARASVCBROKERD=" + dir.file("no_sm"), "DLT_PIPE_DIR=" + dir.file("dlt"),
                               "APP_INSTANCE_ID=platwatchd"};
    Child_process daemon({PLATWATCHD_BINARY}, options);
    ASSERT_TRUE(daemon.wait_for_exit(30s));
    EXPECT_TRUE(daemon.exited_with(1)) << daemon.errors();
    EXPECT_NE(daemon.errors().find("platwatchd: the communication daemon (svcbrokerd) is not reachable at " +
                                   dir.file("no_sm") + ": No such file or directory\n"),
              std::string::npos)
        << daemon.errors();
}

// The health manager's socket has a fixed path under /run, so the monitor
// runs in a mount namespace of its own whose /run is a folder of the test.
TEST_F(Platwatchd, HealthManagerGetsOneCheckpointASecond)
{
    const auto run = dir.file("run");
    for (const auto& folder : {run, run + "/adaptive", run + "/adaptive/ara_PHM"}) {
        ::mkdir(folder.c_str(), 0755);
    }
    const auto unshare = nx::testing::find_program("unshare");
    if (unshare.empty()) {
        NX_SKIP_MISSING("unshare is not installed");
    }
    {
        // An installed unshare may still lack the right to make a mount namespace, so it is tried
        // with a harmless command first. The test is then skipped instead of failing for a reason
        // outside the monitor.
        Child_process probe({unshare, "-m", "true"});
        if (!probe.wait_for_exit(30s) || !probe.exited_with(0)) {
            NX_SKIP_MISSING("a private mount namespace");
        }
    }
    // Created in the ordinary namespace. The bind mount below shows the same folder as /run, so
    // the monitor reaches this very socket through its fixed path.
    Fake_manager healthd(run + "/adaptive/ara_PHM/ara_PHM.socket", Fake_manager::Framing::length_prefixed);
    // The folder becomes $0 of the inner shell and the command built by start_platwatchd() becomes
    // "$@". Mounts are made private first, so that covering /run does not spread to the rest of
    // the system. The empty configuration shows that checkpoints do not depend on watched
    // services.
    auto daemon = start_platwatchd(
        "{}",
        {unshare, "-m", "/bin/sh", "-c", "mount --make-rprivate / && mount --bind \"$0\" /run && exec \"$@\"", run});
    auto checkpoints = [&] {
        std::size_t count = 0;
        for (const auto& message : healthd.messages.lines()) {
            count += message.find("checkpoint_id") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(nx::testing::eventually([&] { return checkpoints() >= 1; })) << read_file(dir.file("platwatchd.err"));
    const auto first = checkpoints();
    // One checkpoint a second gives 4 in this time. One more or less is allowed, because the
    // window may open just before or just after a checkpoint.
    std::this_thread::sleep_for(4s);
    const auto in_four_seconds = checkpoints() - first;
    EXPECT_GE(in_four_seconds, 3u);
    EXPECT_LE(in_four_seconds, 5u);
    EXPECT_NE(healthd.messages.lines().front().find("\"supervision_id\":1"), std::string::npos)
        << healthd.messages.lines().front();
    stop_orderly(*daemon);
}

} // namespace
