// The mapping example end to end: the vehicle-bus stand-in plays the
// shipped script, the example maps its CAN frames into "car/signals", and
// curl reads the elements change. Everything on a free port and a socket in
// a temp folder; the example is its own host.

#include <gtest/gtest.h>

#include "framing_peer.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace mapping_example_test {

using nx::testing::Child_process;

struct Answer {
    int status = 0;
    std::string body;
};

Answer curl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{nx::testing::find_program("curl"), "-s", "-m", "10", "-w", "\n%{http_code}"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Child_process client(command);
    Answer answer;
    if (!client.wait_for_exit()) {
        return answer;
    }
    const std::string out = client.output();
    const auto last = out.rfind('\n');
    if (last != std::string::npos) {
        answer.status = std::atoi(out.c_str() + last + 1);
        answer.body = out.substr(0, last);
    }
    return answer;
}

struct Reading {
    bool found = false;
    double value = 0;
    bool valid = false;
    std::string unit;
};

// The one element named `name` in a search answer.
Reading reading_of(const std::string& body)
{
    Reading reading;
    try {
        const auto answer = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
        Poco::JSON::Object::Ptr element;
        if (answer->isArray("data") && answer->getArray("data")->size() == 1) {
            element = answer->getArray("data")->getObject(0);
        } else if (answer->isObject("data")) {
            element = answer->getObject("data");
        }
        if (!element.isNull()) {
            reading.found = true;
            reading.value = element->getValue<double>("value");
            reading.valid = element->getValue<bool>("valid");
            reading.unit = element->getValue<std::string>("unit");
        }
    } catch (const Poco::Exception&) {}
    return reading;
}

class Mapping_example : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (nx::testing::find_program("curl").empty()) {
            NX_SKIP_MISSING("curl");
        }
        m_bus = std::make_unique<Child_process>(
            std::vector<std::string>{VBUS_PROGRAM, "--socket", m_socket, "--script", SFW_MAPPING_EXAMPLE_SCRIPT});
        ASSERT_TRUE(m_bus->wait_for_output("vbus: listening on")) << m_bus->errors();
    }

    // The example on a free port; its base URL, empty when it did not say
    // it listens.
    std::string start_example()
    {
        m_example = std::make_unique<Child_process>(
            std::vector<std::string>{SFW_MAPPING_EXAMPLE, "--vbus", m_socket, "--port", "0"});
        const std::string said = "mapping example: listening on [::1]:";
        if (!m_example->wait_for_output(said)) {
            return {};
        }
        const std::string out = m_example->read_until("\n");
        const auto at = out.find(said) + said.size();
        const auto end = out.find('\n', at);
        if (end == std::string::npos) {
            return {};
        }
        return "http://[::1]:" + out.substr(at, end - at);
    }

    nx::testing::Temp_dir m_dir{"mapping_example_"};
    const std::string m_socket = m_dir.file("vbus.sock");
    std::unique_ptr<Child_process> m_bus;
    std::unique_ptr<Child_process> m_example;
};

TEST_F(Mapping_example, CurlSeesTheCanValuesOfTheBusChange)
{
    const std::string base = start_example();
    ASSERT_FALSE(base.empty()) << m_example->output() << m_example->errors();
    EXPECT_TRUE(m_bus->wait_for_output("vbus: register 0x5 filter 0x3DA\n")) << m_bus->output();

    // The speeds the script sends; an invalid frame keeps the last one.
    const std::set<double> sent{0, 10, 20.5, 35.25, 50};
    std::set<double> valid_speeds;
    bool invalid_seen = false;
    std::string last;
    const bool changed = nx::testing::eventually(
        [&] {
            const Answer answer = curl({base + "/car/signals?name=speed"});
            last = std::to_string(answer.status) + " " + answer.body;
            const Reading speed = reading_of(answer.body);
            if (answer.status != 200 || !speed.found) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return false;
            }
            EXPECT_EQ(speed.unit, "km/h");
            if (speed.valid) {
                EXPECT_EQ(sent.count(speed.value), 1u) << last;
                valid_speeds.insert(speed.value);
            } else if (speed.value == 50) {
                invalid_seen = true; // the invalid frame, after 50 km/h
            }
            if (valid_speeds.size() >= 2 && invalid_seen) {
                return true;
            }
            // The frames come once a second: a few reads each are enough.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(changed) << last << "\n" << m_example->output() << m_example->errors();

    const Reading brake = reading_of(curl({base + "/car/signals?name=parkingBrake"}).body);
    EXPECT_TRUE(brake.found);
    EXPECT_TRUE(brake.value == 0 || brake.value == 1) << brake.value;

    // The bus's function unit served its list over the array protocol: its
    // three records, in the list's order.
    EXPECT_NE(m_bus->output().find("vbus: request lsg 0x30 fct 0x5 request 0x2 type 0x3"), std::string::npos)
        << m_bus->output();
    const Answer texts = curl({base + "/car/texts?$sortby=index"});
    EXPECT_EQ(texts.status, 200) << texts.body;
    const auto first = texts.body.find(R"("index":1,"name":"text 0")");
    const auto second = texts.body.find(R"("index":2,"name":"text 1")");
    const auto third = texts.body.find(R"("index":3,"name":"text 2")");
    EXPECT_TRUE(first != std::string::npos && first < second && second < third && third != std::string::npos)
        << texts.body;

    // The data comes from the vehicle only.
    const Answer post =
        curl({"-X", "POST", "-H", "Content-Type: application/json", "-d", R"({"value":99})", base + "/car/signals"});
    EXPECT_GE(post.status, 400) << post.body;

    // A stop on SIGTERM ends the link; the bus then ends too, its socket
    // removed.
    m_example->kill(SIGTERM);
    ASSERT_TRUE(m_example->wait_for_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(m_example->exited_with(0)) << m_example->errors();
    EXPECT_NE(m_example->output().find("mapping example: stopped\n"), std::string::npos) << m_example->output();
    EXPECT_EQ(m_example->errors(), "");
    ASSERT_TRUE(m_bus->wait_for_exit(std::chrono::seconds(10))) << m_bus->output();
    EXPECT_TRUE(m_bus->exited_with(0)) << m_bus->errors();
    EXPECT_FALSE(std::filesystem::exists(m_socket));
}

// A frame of 200,000 bytes for the 8-byte Gateway_71 is no valid frame: the
// speed keeps its last value and turns invalid, and the example keeps
// serving.
TEST(Mapping_example_frames, AnOversizedPayloadIsInvalid)
{
    if (nx::testing::find_program("curl").empty()) {
        NX_SKIP_MISSING("curl");
    }
    nx::testing::Temp_dir dir{"mapping_example_"};
    const std::string socket = dir.file("vbus.sock");
    const std::string valid = "0000008813000000";  // 50.00 km/h
    std::string oversized = valid;
    oversized.resize(400000, '0');
    const std::string script = dir.write("big.vbus", "can 0x3DA 1 0 " + valid + "\nsleep 1500\ncan 0x3DA 1 0 " +
                                                         oversized + "\nsleep 60000\n");
    Child_process bus({VBUS_PROGRAM, "--socket", socket, "--script", script});
    ASSERT_TRUE(bus.wait_for_output("vbus: listening on")) << bus.errors();
    Child_process example({SFW_MAPPING_EXAMPLE, "--vbus", socket, "--port", "0"});
    const std::string said = "mapping example: listening on [::1]:";
    ASSERT_TRUE(example.wait_for_output(said)) << example.errors();
    const std::string out = example.read_until("\n");
    const auto at = out.find(said) + said.size();
    const std::string base = "http://[::1]:" + out.substr(at, out.find('\n', at) - at);
    const std::string speed = base + "/car/signals?name=speed";

    bool sawValid = false;
    Reading last;
    const bool invalid = nx::testing::eventually(
        [&] {
            last = reading_of(curl({speed}).body);
            sawValid = sawValid || (last.found && last.valid && last.value == 50);
            if (sawValid && last.found && !last.valid) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(sawValid) << example.output() << example.errors();
    EXPECT_TRUE(invalid) << last.value << " " << last.valid << "\n" << example.output() << example.errors();
    EXPECT_EQ(last.value, 50);
    example.kill(SIGTERM);
    ASSERT_TRUE(example.wait_for_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(example.exited_with(0)) << example.errors();
    bus.kill(SIGTERM);
    EXPECT_TRUE(bus.wait_for_exit(std::chrono::seconds(10)));
}

// A bus that goes leaves the last values in place, none of them valid, and
// the service still answering.
TEST_F(Mapping_example, WithoutTheBusTheValuesStayButAreNotValid)
{
    const std::string base = start_example();
    ASSERT_FALSE(base.empty()) << m_example->output() << m_example->errors();
    const std::string speed = base + "/car/signals?name=speed";
    ASSERT_TRUE(nx::testing::eventually([&] {
        const bool valid = reading_of(curl({speed}).body).valid;
        if (!valid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return valid;
    })) << m_example->output();

    m_bus->kill(SIGTERM);
    ASSERT_TRUE(m_bus->wait_for_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(m_bus->exited_with(0)) << m_bus->errors();
    EXPECT_TRUE(m_example->wait_for_output("mapping example: the vehicle bus is unavailable\n"));
    Answer last;
    EXPECT_TRUE(nx::testing::eventually([&] {
        last = curl({speed});
        const Reading reading = reading_of(last.body);
        if (last.status != 200 || !reading.found || reading.valid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        }
        return true;
    })) << last.status
        << " " << last.body;

    m_example->kill(SIGTERM);
    ASSERT_TRUE(m_example->wait_for_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(m_example->exited_with(0)) << m_example->errors();
    EXPECT_EQ(m_example->errors(), "");
}

// The example may start before the bus; it waits for it, and a stop
// meanwhile ends it at once.
TEST_F(Mapping_example, WaitsForABusThatComesLater)
{
    const std::string later = m_dir.file("later.sock");
    Child_process example({SFW_MAPPING_EXAMPLE, "--vbus", later, "--port", "0"});
    ASSERT_TRUE(example.wait_for_output("mapping example: waiting for the vehicle bus at " + later + "\n"))
        << example.errors();
    Child_process bus({VBUS_PROGRAM, "--socket", later, "--script", SFW_MAPPING_EXAMPLE_SCRIPT});
    EXPECT_TRUE(example.wait_for_output("mapping example: listening on [::1]:")) << example.errors();
    EXPECT_TRUE(bus.wait_for_output("vbus: register 0x5 filter 0x3DA\n")) << bus.output();
}

TEST_F(Mapping_example, AStopWhileWaitingForTheBusIsPrompt)
{
    const std::string nobody = m_dir.file("nobody.sock");
    Child_process example({SFW_MAPPING_EXAMPLE, "--vbus", nobody, "--port", "0"});
    ASSERT_TRUE(example.wait_for_output("mapping example: waiting for the vehicle bus at " + nobody + "\n"))
        << example.errors();
    const auto asked = std::chrono::steady_clock::now();
    example.kill(SIGTERM);
    ASSERT_TRUE(example.wait_for_exit(std::chrono::seconds(30)));
    // The bus's wait is 10 s; the stop does not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(example.exited_with(0)) << example.errors();
    EXPECT_NE(example.output().find("mapping example: stopped\n"), std::string::npos) << example.output();
}

// A peer hides a request ("GET /car/texts") in the framing of another:
// beside a second length, in a body the length does not count, in a body
// after a refusal. It is never answered; ambiguous framing gets 400 (501
// for a coding other than chunked) and the connection's end. A refused
// write whose body was read (its length alone) keeps the connection.
TEST_F(Mapping_example, NeverAnswersARequestHiddenInTheFraming)
{
    const std::string base = start_example();
    ASSERT_FALSE(base.empty()) << m_example->output() << m_example->errors();
    std::string output;
    const auto answers = sfw_examples_test::run_framing_peer({}, base.substr(base.rfind(':') + 1),
                                                             "/car/signals?name=speed", "/car/texts", output);
    sfw_examples_test::expect_framing(answers,
                                      {
                                          {"cl-te", "400", true},
                                          {"te-cl", "400", true},
                                          {"get-cl-te", "400", true},
                                          {"cl-cl", "400", true},
                                          {"get-cl-cl", "400", true},
                                          {"cl-list", "", true},
                                          {"cl-space", "400", true},
                                          {"te-list", "501", true},
                                          {"te-identity", "400", true},
                                          {"unread-body", "400", false},
                                          {"unread-chunked", "400", true},
                                      },
                                      output);
    EXPECT_EQ(curl({base + "/car/texts"}).status, 200);
}

TEST_F(Mapping_example, BadStartsEndWithTheirReason)
{
    Poco::Net::ServerSocket taken;
    taken.bind(Poco::Net::SocketAddress("::1", 0), true, false);
    taken.listen();
    const std::string busy = std::to_string(taken.address().port());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } cases[] = {
        {{}, 2, "the vehicle bus's socket is missing (--vbus)"},
        {{"--vbus"}, 2, "--vbus needs a value"},
        {{"--vbus", m_socket, "--port", "http"}, 2, "the port must be a number from 0 to 65535, not 'http'"},
        {{"--vbus", m_socket, "--port", "65536"}, 2, "the port must be a number from 0 to 65535, not '65536'"},
        {{"--vbus", m_socket, "--verbose"}, 2, "unknown argument '--verbose'"},
        // The bus serves one host: this one takes it and gives it back.
        {{"--vbus", m_socket, "--port", busy}, 1, "cannot listen on [::1]:" + busy},
        {{"--vbus", m_dir.file("nobody.sock")}, 1, "no vehicle bus: cannot connect to " + m_dir.file("nobody.sock")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{SFW_MAPPING_EXAMPLE};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        Child_process example(command);
        ASSERT_TRUE(example.wait_for_exit(std::chrono::seconds(20))) << c.says;
        EXPECT_TRUE(example.exited_with(c.status)) << c.says << ": " << example.exit_code();
        EXPECT_NE(example.errors().find("mapping example: " + c.says), std::string::npos) << example.errors();
        EXPECT_EQ(example.output().find("listening"), std::string::npos) << example.output();
    }
    ASSERT_TRUE(m_bus->wait_for_exit(std::chrono::seconds(10))) << m_bus->output();
    EXPECT_TRUE(m_bus->exited_with(0)) << m_bus->errors();
}

} // namespace mapping_example_test
} // namespace
