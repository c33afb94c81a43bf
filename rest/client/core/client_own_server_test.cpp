// The client against this project's own REST server, each case in a
// network namespace of its own (the server binds the wildcard address
// there, so the TLS name can be localhost): https and wss with a test CA,
// notifications over 1 KiB, and what tshark reads off the loopback link:
// nothing of an https request to a binding without TLS, and masked client
// websocket frames beside unmasked server frames.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/event.h"
#include "ara/rest/exception.h"
#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/server.h"
#include "nx/testing/child_process.h"
#include "nx/testing/journal.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "sender/test/test_ca.h"

namespace ara::rest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kOwnServerPort = 8443;

// Our server on the wildcard address of the namespace, TLS with the test
// CA's localhost certificate or plain; it keeps every subscription it is
// offered and accepts it.
class OwnServerPeer {
public:
    OwnServerPeer(const nx::testing::Temp_dir& dir, const test::TestCa* ca, const std::string& id)
    {
        std::string binding = R"({"host":"::","port":)" + std::to_string(kOwnServerPort);
        if (ca != nullptr) {
            binding += R"(,"crypto_policy":"mandatory","certificate":{"certificate_filename":")" +
                       ca->path("server.pem") + R"(","private_key_filename":")" + ca->path("server.key") + R"("})";
        }
        binding += "}";
        const std::string file = dir.write(id + ".json", R"([{"id":")" + id + R"(","bindings":[)" + binding + "]}]");
        m_server.emplace(id, file, [](const ServerRequest&, ServerReply& reply) { reply.Send(std::string("hello")); });
        m_server->ObserveSubscriptions(
            [this](ServerEvent event) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back(std::move(event));
            },
            [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
        m_run = m_server->Start(StartupPolicy::kDetached);
    }

    ~OwnServerPeer()
    {
        m_server->Stop(ShutdownPolicy::kForced).wait();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

    std::size_t subscriptions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.size();
    }

    std::future<void> notify_first(const std::string& data)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events.front().Notify(data);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ServerEvent> m_events;
    std::optional<Server> m_server;
    std::future<void> m_run;
};

// tshark on the namespace's loopback link for the server's port, from
// started() to stop(). It says "Capturing on" before the capture is armed,
// and it lists and writes packets some time after they passed: started()
// knocks at the port from 127.0.0.8 until tshark lists such a packet, stop()
// from 127.0.0.9 until it lists that one (everything before it is then in
// the file), and only then ends tshark.
class LoopbackCapture {
public:
    LoopbackCapture(const nx::testing::Net_namespace& space, const nx::testing::Temp_dir& dir, const std::string& tshark)
        : m_file(dir.file("lo.pcapng")), m_tshark(tshark)
    {
        std::vector<std::string> command = space.exec_prefix();
        command.insert(command.end(), {tshark, "-l", "-P", "-i", "lo", "-f",
                                       "tcp port " + std::to_string(kOwnServerPort), "-w", m_file});
        m_options.stderr_path = dir.file("tshark.err");
        m_options.stop_signal = SIGINT;
        m_capture = std::make_unique<nx::testing::Child_process>(command, m_options);
    }

    // Both on a thread inside the namespace, with the server listening.
    bool started() const { return listed_after_knocks("127.0.0.8"); }

    bool stop()
    {
        const bool complete = listed_after_knocks("127.0.0.9");
        m_capture->kill(SIGINT);
        return m_capture->wait_for_exit() && complete;
    }

    std::string errors() const { return nx::testing::read_file(m_options.stderr_path); }

    std::string dissect(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{m_tshark, "-r", m_file, "-d",
                                         "tcp.port==" + std::to_string(kOwnServerPort) + ",http"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        nx::testing::Child_process reader(command);
        EXPECT_TRUE(reader.wait_for_exit()) << "tshark did not end";
        return reader.output();
    }

    // The capture file itself: a short request lies in it byte for byte.
    std::string bytes() const { return nx::testing::read_file(m_file); }

private:
    bool listed_after_knocks(const std::string& source) const
    {
        int polls = 0;
        return nx::testing::eventually([&] {
            if (polls++ % 10 == 0) {
                knock(source);
            }
            return m_capture->output().find(source) != std::string::npos;
        });
    }

    // A connection from `source` that opens and closes at once: no HTTP, a
    // packet to see.
    static void knock(const std::string& source)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kOwnServerPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
    }

    std::string m_file;
    nx::testing::Child_process::Options m_options;
    std::string m_tshark;
    std::unique_ptr<nx::testing::Child_process> m_capture;
};

class ClientOwnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        space = nx::testing::Net_namespace::create();
        if (!space) {
            NX_SKIP_MISSING("a network namespace of the test's own (needs CAP_SYS_ADMIN and ip)");
        }
    }

    // The body runs on a thread inside the namespace: the server, the client
    // and every thread they start open their sockets there.
    template <typename Body>
    void inside(Body body)
    {
        std::thread scenario([&] {
            space->enter_this_thread();
            body();
        });
        scenario.join();
    }

    static std::string tool(const std::string& name) { return nx::testing::find_program(name); }

    // The client's instance: one binding on localhost at the server's port.
    std::unique_ptr<Client> make_client(bool tls)
    {
        config::Configuration configuration(id);
        configuration.SetTimeout(10s);
        config::Binding binding("localhost", kOwnServerPort);
        if (tls) {
            binding.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
            binding.SetCACertificatePath(ca.path("ca"));
        }
        configuration.SetBindings(std::vector<config::Binding>{binding});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        return std::make_unique<Client>(id);
    }

    static Uri path_uri(const std::string& path) { return Uri::Builder(path, GetDefaultAllocator()).ToUri(); }

    std::optional<nx::testing::Net_namespace> space;
    test::TestCa ca;
    nx::testing::Temp_dir dir{"restcli_own_server_"};
    std::string id = "restcli_own_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ClientOwnServer, HttpsAndWssRoundTripsWithTheTestCa)
{
    ASSERT_TRUE(ca.ready) << "openssl did not make the test certificates";
    inside([&] {
        OwnServerPeer server(dir, &ca, id + "_server");
        auto client = make_client(true);
        Request request(RequestMethod::kGet, "https://localhost:" + std::to_string(kOwnServerPort) + "/hello");
        auto reply = client->Send(request).get();
        EXPECT_EQ(reply->GetHeader().GetStatus(), 200);
        EXPECT_EQ(reply->GetBinary().get(), "hello");

        nx::testing::Journal notifications;
        serialize::JSONSerializer json;
        auto event = client
                         ->Subscribe(path_uri("/speed"), EventPolicy::kTriggered, 0us,
                                     [&](const ogm::Object& object) { notifications.add(json.Serialize(object)); })
                         .get();
        ASSERT_TRUE(nx::testing::eventually([&] { return server.subscriptions() == 1; }));
        EXPECT_TRUE(nx::testing::eventually(
            [&] { return event.GetSubscriptionState() == SubscriptionState::kSubscribed; }));
        // Two notifications over 1 KiB each, through TLS records and the
        // websocket's compression.
        const std::string first(2000, 'n');
        const std::string second(3000, 'm');
        EXPECT_EQ(server.notify_first(first).wait_for(10s), std::future_status::ready);
        ASSERT_TRUE(notifications.wait_for_size(1)) << "no notification";
        EXPECT_EQ(server.notify_first(second).wait_for(10s), std::future_status::ready);
        ASSERT_TRUE(notifications.wait_for_size(2)) << "one notification only";
        const auto lines = notifications.lines();
        EXPECT_NE(lines[0].find(first), std::string::npos) << lines[0].substr(0, 200);
        EXPECT_NE(lines[1].find(second), std::string::npos) << lines[1].substr(0, 200);
        EXPECT_TRUE(event.Unsubscribe().get());
        client->Stop(ShutdownPolicy::kGraceful).get();
    });
}

TEST_F(ClientOwnServer, HttpsToABindingWithoutTlsLeavesNothingTsharkReadsAsHttp)
{
    const std::string tshark = tool("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark (Debian tshark)");
    }
    std::optional<LoopbackCapture> capture;
    inside([&] {
        OwnServerPeer server(dir, nullptr, id + "_server");
        capture.emplace(*space, dir, tshark);
        ASSERT_TRUE(capture->started()) << capture->errors();
        auto client = make_client(false);
        const std::string base = "localhost:" + std::to_string(kOwnServerPort);
        // The plain request shows that the capture and the dissector see
        // HTTP on this port at all.
        Request plain(RequestMethod::kGet, "http://" + base + "/plain-visible");
        EXPECT_EQ(client->Send(plain).get()->GetHeader().GetStatus(), 200);
        // https to a binding configured without TLS: TLS with no trust
        // anchor, which the plain server ends (never the request in clear).
        Request secret(RequestMethod::kGet, "https://" + base + "/secret-path");
        EXPECT_ANY_THROW(client->Send(secret).get());
        client->Stop(ShutdownPolicy::kGraceful).get();
        ASSERT_TRUE(capture->stop());
    });
    ASSERT_TRUE(capture);
    const std::string requests = capture->dissect({"-Y", "http.request", "-T", "fields", "-e", "http.request.uri"});
    EXPECT_EQ(requests, "/plain-visible\n");
    // Not a byte of the secret request in any packet either.
    const std::string bytes = capture->bytes();
    EXPECT_NE(bytes.find("GET /plain-visible"), std::string::npos)
        << bytes.size() << " bytes captured; tshark: " << capture->errors();
    EXPECT_EQ(bytes.find("secret-path"), std::string::npos);
}

TEST_F(ClientOwnServer, TsharkSeesClientFramesMaskedAndServerFramesNot)
{
    const std::string tshark = tool("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark (Debian tshark)");
    }
    std::optional<LoopbackCapture> capture;
    inside([&] {
        OwnServerPeer server(dir, nullptr, id + "_server");
        capture.emplace(*space, dir, tshark);
        ASSERT_TRUE(capture->started()) << capture->errors();
        auto client = make_client(false);
        nx::testing::Journal notifications;
        {
            auto event = client
                             ->Subscribe(path_uri("/speed"), EventPolicy::kTriggered, 0us,
                                         [&](const ogm::Object&) { notifications.add("n"); })
                             .get();
            ASSERT_TRUE(nx::testing::eventually([&] { return server.subscriptions() == 1; }));
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(server.notify_first(std::string(1500, 'x')).wait_for(10s), std::future_status::ready);
            }
            ASSERT_TRUE(notifications.wait_for_size(3));
            EXPECT_TRUE(event.Unsubscribe().get());
        }
        client->Stop(ShutdownPolicy::kGraceful).get();
        ASSERT_TRUE(capture->stop());
    });
    ASSERT_TRUE(capture);
    const std::string port = std::to_string(kOwnServerPort);
    const std::string frames =
        capture->dissect({"-Y", "websocket", "-T", "fields", "-e", "tcp.srcport", "-e", "websocket.mask"});
    int client_frames = 0;
    int server_frames = 0;
    for (const std::string& line : nx::testing::split(frames, '\n')) {
        std::istringstream fields(line);
        std::string source;
        std::string masks;
        fields >> source >> masks;
        // One line per packet; a packet may carry several frames.
        for (const std::string& mask : nx::testing::split(masks, ',')) {
            if (mask.empty()) {
                continue;
            }
            const bool masked = mask == "1" || mask == "True";
            if (source == port) {
                ++server_frames;
                EXPECT_FALSE(masked) << line;
            } else {
                ++client_frames;
                EXPECT_TRUE(masked) << line;
            }
        }
    }
    // Subscribe and unsubscribe from the client; the subscription answer,
    // three notifications and the unsubscription answer from the server.
    EXPECT_GE(client_frames, 2) << frames;
    EXPECT_GE(server_frames, 5) << frames;
}

} // namespace
} // namespace ara::rest
