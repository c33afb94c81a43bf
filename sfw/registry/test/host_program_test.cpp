// The registry as a host process meets it: the library's exported entry
// points, and the example host sfw-host loading it by path in a network
// namespace of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "iam_server_fixture.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using nx::testing::Child_process;

// The output of `nm -D --defined-only` of the library, demangled.
std::string exported_symbols()
{
    const std::string nm = nx::testing::find_program("nm");
    const std::string demangle = nx::testing::find_program("c++filt");
    const std::string sh = nx::testing::find_program("sh");
    // The empty string tells the caller that a tool is missing, which it turns into a skip instead
    // of a failure.
    if (nm.empty() || demangle.empty() || sh.empty()) {
        return {};
    }
    // After the script, sh takes its arguments as $0, $1 and $2: nm, the library and c++filt.
    // Passing the paths this way, in quotes, keeps spaces in them from splitting a word. The exit
    // status checked below is that of the pipeline's last command.
    Child_process listing({sh, "-c", "\"$0\" -D --defined-only \"$1\" | \"$2\"", nm, SFW_REGISTRY_LIBRARY, demangle});
    EXPECT_TRUE(listing.wait_for_exit());
    EXPECT_TRUE(listing.exited_with(0)) << listing.errors();
    return listing.output();
}

TEST(Registry_library, exports_seven_plain_entries_and_two_with_their_parameter_types)
{
    const std::string symbols = exported_symbols();
    if (symbols.empty()) {
        NX_SKIP_MISSING("nm and c++filt (binutils)");
    }
    std::set<std::string> entries;
    std::istringstream lines(symbols);
    std::string line;
    while (std::getline(lines, line)) {
        // nm marks a global symbol in the code section with T. Skipping three characters drops " T
        // ", so "0000 T WeXa_SR_Stop" leaves "WeXa_SR_Stop". Everything to the end of the line is
        // kept, including a parameter list.
        const std::size_t at = line.find(" T WeXa_SR_");
        if (at != std::string::npos) {
            entries.insert(line.substr(at + 3));
        }
    }
    // A bare name is a symbol with C linkage; c++filt prints a parameter list for a C++ symbol, so
    // changing a parameter type of the last two changes their entry here. The sets must be equal,
    // so an additional WeXa_SR_ function fails the test just as a lost one does.
    const std::set<std::string> expected = {
        "WeXa_SR_Get_Version",
        "WeXa_SR_Set_LogLevel",
        "WeXa_SR_Register_Callback",
        "WeXa_SR_EVENT_ReceiveEvent",
        "WeXa_SR_REQUEST_AsyncResponse",
        "WeXa_SR_Start",
        "WeXa_SR_Stop",
        "WeXa_SR_NVM_Result(_tag_nvm_cmd, _tag_WeXa_nvm_results, unsigned int, unsigned int, unsigned int, "
        "unsigned char*)",
        "WeXa_SR_NVM_Change(unsigned int, unsigned int)",
    };
    EXPECT_EQ(entries, expected) << symbols;
}

// Gives each test a network namespace with one dummy link that carries the host's external
// address. Port 80 and the socket tables then belong to the test alone, and nothing listening on
// the machine itself can disturb the checks.
class Example_host : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_space = nx::testing::Net_namespace::create();
        // Skipping in SetUp also keeps the test body from running, so the helpers below can use
        // m_space without checking it.
        if (!m_space) {
            NX_SKIP_MISSING("a network namespace of our own (root and ip)");
        }
        ASSERT_TRUE(nx::testing::add_dummy_link(*m_space, "sr0", {"fd00:58::1/64"}));
    }

    std::unique_ptr<Child_process> host(const std::vector<std::string>& options)
    {
        // The prefix has to come first, since it is the command that enters the namespace and runs
        // the rest there. The test's own options go last, for instance "--commands".
        std::vector<std::string> arguments = m_space->exec_prefix();
        arguments.insert(arguments.end(),
                         {SFW_HOST_PROGRAM, "--registry", SFW_REGISTRY_LIBRARY, "--external-ip", "fd00:58::1"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<Child_process>(arguments);
    }

    // The listening TCP sockets inside the namespace, in table form.
    std::vector<std::string> listening()
    {
        std::vector<std::string> arguments = m_space->exec_prefix();
        // The kernel shows these tables for the namespace of the process that reads them, so cat
        // is run inside; reading the files from the test itself would list the wrong sockets.
        arguments.insert(arguments.end(), {nx::testing::find_program("cat"), "/proc/net/tcp6", "/proc/net/tcp"});
        Child_process tables(arguments);
        EXPECT_TRUE(tables.wait_for_exit());
        std::vector<std::string> sockets;
        std::istringstream lines(tables.output());
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // The fourth column is the state in hexadecimal, and 0A means listening. The heading
            // line of each table has a word in that column and so drops out without special
            // treatment.
            if (state == "0A") {
                sockets.push_back(local);
            }
        }
        return sockets;
    }

    std::optional<nx::testing::Net_namespace> m_space;
};

TEST_F(Example_host, serves_the_registry_until_it_is_told_to_stop)
{
    auto program = host({});
    ASSERT_TRUE(program->wait_for_output("host: event 504 sent sr0 fd00:58::1\n")) << program->output()
                                                                                 << program->errors();
    const std::string seen = program->output();
    // Callbacks first, then what the start asked and reported, in order.
    const std::size_t registered = seen.find("host: callbacks registered\n");
    const std::size_t address = seen.find("host: request 3006 answered fd00:58::1\n");
    const std::size_t ready = seen.find("host: event 1000\n");
    const std::size_t running = seen.find("host: event 1001 state 1\n");
    const std::size_t started = seen.find("host: start 1\n");
    // Each position has to be checked before the comparisons: npos is the largest size_t, so a
    // missing "host: start 1" would otherwise satisfy EXPECT_LT(running, started).
    ASSERT_NE(registered, std::string::npos) << seen;
    ASSERT_NE(address, std::string::npos) << seen;
    ASSERT_NE(ready, std::string::npos) << seen;
    ASSERT_NE(running, std::string::npos) << seen;
    ASSERT_NE(started, std::string::npos) << seen;
    EXPECT_LT(registered, address);
    EXPECT_LT(address, ready);
    EXPECT_LT(ready, running);
    EXPECT_LT(running, started);
    // The table prints an IPv6 address as 32-bit words in the machine's byte order, so on a
    // little-endian machine ::1 ends in 01000000. The port 0050 is hexadecimal for 80. Comparing
    // the whole list also shows that nothing else listens in the namespace, on IPv4 or on the
    // external address.
    EXPECT_EQ(listening(), std::vector<std::string>{"00000000000000000000000001000000:0050"});

    // A registration: the host names the process behind the connection
    // from the kernel's tables; without an alias manager it is refused.
    const std::string curl = nx::testing::find_program("curl");
    if (curl.empty()) {
        NX_SKIP_MISSING("curl");
    }
    std::vector<std::string> arguments = m_space->exec_prefix();
    // The body goes to /dev/null and -w prints just the status, so the client's output can be
    // compared with "403" as a whole.
    arguments.insert(arguments.end(), {curl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT", "-H",
                                       "Content-Type: application/json", "--data-binary",
                                       R"({"name":"svc","port":8080,"description":"d","versions":["1.0"]})",
                                       "http://[::1]:80/svc"});
    Child_process client(arguments);
    ASSERT_TRUE(client.wait_for_exit());
    EXPECT_EQ(client.output(), "403");
    const std::string named = "host: request 2004 for ::1 port ";
    ASSERT_TRUE(program->wait_for_output(named)) << program->output();
    // The client's port is picked by the kernel and cannot be predicted, so the text is cut at the
    // fixed beginning of the line and searched for the part that follows the port.
    const std::string after = program->output().substr(program->output().find(named));
    // The expected pid is that of the child started above, which holds as long as the namespace
    // prefix replaces itself with curl and does not fork it. User and group are 0 because the
    // namespace needs root.
    EXPECT_NE(after.find("-> 80: pid " + std::to_string(client.pid()) + " uid 0 gid 0\n"), std::string::npos)
        << after;

    // SIGTERM has to lead to an orderly end: the host stops the registry, reports "host: stop 1"
    // and exits with 0 instead of dying from the signal.
    program->kill(SIGTERM);
    ASSERT_TRUE(program->wait_for_exit());
    EXPECT_TRUE(program->exited_with(0)) << program->output() << program->errors();
    EXPECT_NE(program->output().find("host: stop 1\n"), std::string::npos);
}

TEST_F(Example_host, starts_stops_and_starts_again)
{
    auto program = host({"--commands"});
    program->write("start\n");
    ASSERT_TRUE(program->wait_for_output("host: start 1\n")) << program->errors();
    // The first start has been confirmed, so this start meets a running registry and yields 0. The
    // last stop likewise finds nothing to stop. The pair in between shows that a stopped registry
    // can be started again in the same process.
    program->write("start\nstop\nstart\nstop\nstop\nquit\n");
    ASSERT_TRUE(program->wait_for_exit());
    const std::string seen = program->output();
    std::vector<std::string> results;
    std::istringstream lines(seen);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 matches only at the beginning of the line. Dropping the six
        // characters of "host: " turns "host: start 1" into "start 1"; other output of the host is
        // left out of the comparison.
        if (line.rfind("host: start ", 0) == 0 || line.rfind("host: stop ", 0) == 0) {
            results.push_back(line.substr(6));
        }
    }
    EXPECT_EQ(results, (std::vector<std::string>{"start 1", "start 0", "stop 1", "start 1", "stop 1", "stop 0"}))
        << seen;
    EXPECT_TRUE(program->exited_with(0));
}

}  // namespace

namespace {

// Two nodes joined by a link, each with the example host and its registry,
// and the policy servers' stand-ins (shared through the test's private /run)
// with the capability rules given; uid 0 is of domain "infotainment".
class Host_pair {
public:
    Host_pair(const std::string& net, const std::string& capabilityRules, const std::string& capabilityMarker)
        : a(nx::testing::Net_namespace::create()),
          b(nx::testing::Net_namespace::create()),
          curl(nx::testing::find_program("curl")),
          aliases(ALIAS_STANDIN, nx::iam::testing::alias_server_path, "uid=0 -> infotainment\n", "", "query "),
          capabilities(CAPABILITY_STANDIN, nx::iam::testing::capability_server_directory + "ManMgrCapabilityQueryIf",
                       capabilityRules, "", capabilityMarker),
          addressA("fd00:" + net + "::a"),
          addressB("fd00:" + net + "::b"),
          m_net(net)
    {
    }

    // Empty when both hosts run; else what is missing or failed.
    std::string start()
    {
        if (!a || !b || curl.empty()) {
            // Both tests compare with this exact word and skip on it; other non-empty text makes
            // them fail.
            return "missing";
        }
        if (!nx::testing::join_veth(*a, "10." + m_net + ".0.1/24", *b, "10." + m_net + ".0.2/24", addressA + "/64",
                                    addressB + "/64") ||
            !aliases.ready() || !capabilities.ready()) {
            return "the link or the policy stand-ins did not come up";
        }
        hostA = host(*a, addressA);
        hostB = host(*b, addressB);
        if (!hostA->wait_for_output("host: event 504 sent") || !hostB->wait_for_output("host: event 504 sent")) {
            return hostA->errors() + hostB->errors();
        }
        return {};
    }

    // curl inside `space`: the status, then what `format` adds.
    std::string ask(const nx::testing::Net_namespace& space, const std::vector<std::string>& request,
                    const std::string& format = "%{http_code} %{redirect_url}")
    {
        std::vector<std::string> arguments = space.exec_prefix();
        // The redirect is not followed, as -L is not given; the default format prints its target
        // instead, such as "307 " and then the URL. The limit of 30 s ends a request that hangs.
        arguments.insert(arguments.end(), {curl, "-s", "-o", "/dev/null", "-m", "30", "-w", format});
        arguments.insert(arguments.end(), request.begin(), request.end());
        Child_process client(arguments);
        EXPECT_TRUE(client.wait_for_exit());
        return client.output();
    }

    std::string registerSvcAtA()
    {
        // The default format adds a blank and the redirect target to the status, so the first
        // three characters are the status alone, for instance "201".
        return ask(*a, {"-X", "PUT", "-H", "Content-Type: application/json", "--data-binary",
                        R"({"name":"svc","port":8080,"description":"d","versions":["1.0"]})", "http://[::1]:80/svc"})
            .substr(0, 3);
    }

    std::optional<nx::testing::Net_namespace> a;
    std::optional<nx::testing::Net_namespace> b;
    const std::string curl;
    nx::iam::testing::Standin_server aliases;
    nx::iam::testing::Standin_server capabilities;
    const std::string addressA;
    const std::string addressB;
    std::unique_ptr<Child_process> hostA;
    std::unique_ptr<Child_process> hostB;

private:
    static std::unique_ptr<Child_process> host(const nx::testing::Net_namespace& space, const std::string& address)
    {
        std::vector<std::string> arguments = space.exec_prefix();
        arguments.insert(arguments.end(),
                         {SFW_HOST_PROGRAM, "--registry", SFW_REGISTRY_LIBRARY, "--external-ip", address});
        return std::make_unique<Child_process>(arguments);
    }

    std::string m_net;
};

TEST(Example_host_pair, node_b_redirects_to_the_service_registered_at_node_a)
{
    NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
    // Two rules are needed: A's registry asks about the local service under uid 0's domain,
    // infotainment, while B judges the offer from A with an empty domain.
    Host_pair pair("58",
                   "service domain=infotainment protocol=wexa service=svc port=8080 -> allow\n"
                   "service domain= protocol=wexa service=svc port=8080 -> allow\n",
                   "query ");
    const std::string problem = pair.start();
    if (problem == "missing") {
        NX_SKIP_MISSING("two network namespaces of our own (root and ip) and curl");
    }
    ASSERT_EQ(problem, "");
    EXPECT_EQ(pair.registerSvcAtA(), "201") << pair.hostA->errors();

    // B learns the service from A's offers (the first at once, the next
    // 100, 300 and 700 ms later) and sends its clients there.
    std::string answer;
    // A single request could arrive before the offer has been taken in, so it is repeated until
    // the redirect comes. The last answer is kept for the checks and the failure text.
    EXPECT_TRUE(nx::testing::eventually([&] {
        answer = pair.ask(*pair.b, {"http://[::1]:80/svc"});
        return answer.rfind("307 ", 0) == 0;
    })) << answer << pair.hostB->errors();
    EXPECT_NE(answer.find("[fd00:58::a]:8080"), std::string::npos) << answer;
}

// The capability server takes 10 s to judge A's offer at B: B's registry and
// discovery keep serving meanwhile (a GET that makes the discovery search),
// and B takes the service in once the verdict has come.
TEST(Example_host_pair, a_hanging_capability_check_stalls_no_request)
{
    NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
    // The client's read time-out (10 s by default) must outlast the late
    // verdict by far: at equal times only the kernel's poll slack decides, a
    // loaded machine lets the time-out win, and B then holds the failed
    // check as a refusal for its refresh time.
    const std::string clientSettings = "/var/run/qlt/config/capability-query-if/capability-query.ini";
    nx::testing::write_file(clientSettings, "capability-query-socket-timeout=30000\n");
    // Deletes the settings on each way out, including a skip or a failed ASSERT, which return
    // early. It is declared after the path it refers to and before the pair, so the file stays
    // until the hosts are gone.
    const struct Removed {
        const std::string& path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{clientSettings};
    // Just the query with the empty domain, which is B's, is answered late. The marker spells out
    // that domain so that A's own query for infotainment does not count as the awaited request.
    Host_pair pair("59",
                   "service domain=infotainment protocol=wexa service=svc port=8080 -> allow\n"
                   "service domain= protocol=wexa service=svc port=8080 -> late=10000\n",
                   "query service domain= protocol=wexa service=svc");
    const std::string problem = pair.start();
    if (problem == "missing") {
        NX_SKIP_MISSING("two network namespaces of our own (root and ip) and curl");
    }
    ASSERT_EQ(problem, "");
    ASSERT_EQ(pair.registerSvcAtA(), "201") << pair.hostA->errors();
    // B's check of the offer has begun and hangs.
    ASSERT_TRUE(pair.capabilities.wait_for_requests(1)) << pair.capabilities.output();
    const auto checkAsked = std::chrono::steady_clock::now();
    for (const std::string& target : {std::string("/other"), std::string("/svc"), std::string("/")}) {
        const std::string answer = pair.ask(*pair.b, {"http://[::1]:80" + target}, "%{http_code} %{time_total}");
        std::istringstream fields(answer);
        int status = 0;
        // The preset values 0 and 99 fail both expectations below if curl's answer cannot be read.
        double seconds = 99;
        fields >> status >> seconds;
        // A redirect is not accepted here, not even for /svc: B may not send clients to the
        // service while its verdict is outstanding.
        EXPECT_TRUE(status == 202 || status == 200) << target << ": " << answer;
        // Generous for a loaded machine, far below the check's 10 s.
        EXPECT_LT(seconds, 3.0) << target << ": " << answer;
    }
    // All three answers have to be in within 9 s of the check being seen. Otherwise the verdict,
    // due after 10 s, might have come already, and quick answers would prove nothing about a
    // hanging check.
    EXPECT_LT(std::chrono::steady_clock::now() - checkAsked, std::chrono::seconds(9));
    std::string answer;
    // The wait is longer than usual because the rest of the 10 s delay has to pass before B can
    // take the service in.
    EXPECT_TRUE(nx::testing::eventually(
        [&] {
            answer = pair.ask(*pair.b, {"http://[::1]:80/svc"});
            return answer.rfind("307 ", 0) == 0;
        },
        std::chrono::seconds(40)))
        << answer << pair.hostB->errors();
    EXPECT_NE(answer.find("[fd00:59::a]:8080"), std::string::npos) << answer;
}

}  // namespace
