// A REST server and a REST client whose channels come from the real TLS
// channel manager plug-in (libtlschan, its pre-shared key in a SoftHSM 2
// stand-in token), against openssl s_client and s_server as peers speaking
// TLS 1.2 with that key (the client's connection captured on the way and read
// by tshark: HTTP only with the key); and the refusal of a binding that
// demands TLS when no TLS manager is configured.
//
// Addresses: the servers listen on 127.0.0.2 (security domain gw.zone1), the
// clients connect from 127.0.0.1 (cam.zone1); the pair's key is key 7.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/client.h"
#include "ara/rest/exception.h"
#include "ara/rest/server.h"
#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/token/standin.h"
#include "wexa/config/configuration.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/tls/channel_factory.h"

namespace wexa_tls_e2e_test {

using namespace std::chrono_literals;
using ara::rest::config::Binding;
using ara::rest::config::CryptoPolicy;
using nx::testing::Child_process;

// Passes the bytes of one connection between a client and a server and keeps
// a copy of each direction: what an observer on the wire would see.
class Relay {
public:
    // The constructor cannot report a failed bind or listen by itself, so a test has to check
    // listening() before it connects.
    Relay(std::uint16_t listen_port, std::uint16_t server_port) : m_server_port(server_port)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in address = address_of(listen_port);
        // Written before the thread starts and not changed afterwards, so listening() can read it
        // without the lock.
        m_listening = ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(m_listener, 1) == 0;
        m_thread = std::thread([this] { run(); });
    }
    ~Relay()
    {
        // Stop, join, close: the thread polls and accepts on the listener, so the descriptor may
        // be closed only after the thread has ended.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    bool listening() const { return m_listening; }
    std::string upstream() const
    {
        // Returns a copy made under the lock, since the relay thread may still be appending while
        // the test looks.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_upstream;
    }
    std::string downstream() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_downstream;
    }
    // The chunks in the order they passed, true for the client's.
    std::vector<std::pair<bool, std::string>> wire() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_wire;
    }

private:
    static sockaddr_in address_of(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        return address;
    }

    // Every wait is bounded, so that the destructor ends it within 50 ms.
    void run()
    {
        int client = -1;
        // Leaves after the first accepted connection, so one Relay serves one connection only.
        while (!m_stop && client < 0) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 50) == 1) {
                client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            }
        }
        if (client < 0) {
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = address_of(m_server_port);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Index 0 is the client and 1 the server, so 1 - side is the far end of whichever
            // descriptor has data.
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            bool open = true;
            while (!m_stop && open) {
                // Zero is a timeout and a negative result an error or interrupt; both only lead
                // back to the check of m_stop.
                if (::poll(both, 2, 50) <= 0) {
                    continue;
                }
                for (int side = 0; side < 2 && open; ++side) {
                    // Hang-up and error count as readable too: recv then returns what is left, or
                    // 0 or -1, which ends the loop.
                    if ((both[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                        continue;
                    }
                    char buffer[16384];
                    const ssize_t length = ::recv(both[side].fd, buffer, sizeof buffer, 0);
                    if (length <= 0) {
                        // When either side ends, both connections are closed; there is no
                        // half-open state.
                        open = false;
                        break;
                    }
                    {
                        // Kept before it is passed on: what the far end saw is here.
                        std::lock_guard<std::mutex> lock(m_lock);
                        (side == 0 ? m_upstream : m_downstream).append(buffer, static_cast<std::size_t>(length));
                        // The two strings above lose the order between directions, so each chunk
                        // is also kept here with its side. capture_of needs that order for its
                        // sequence numbers.
                        m_wire.emplace_back(side == 0, std::string(buffer, static_cast<std::size_t>(length)));
                    }
                    ::send(both[1 - side].fd, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    std::uint16_t m_server_port;
    int m_listener = -1;
    bool m_listening = false;
    // Atomic because the destructor sets it while the thread reads it outside the lock.
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::string m_upstream;
    std::string m_downstream;
    std::vector<std::pair<bool, std::string>> m_wire;
    std::thread m_thread;
};

// A capture of a relayed TCP connection (raw IPv4 packets, client
// 127.0.0.1:40000, server 127.0.0.2:port) for tshark.
std::string capture_of(const std::vector<std::pair<bool, std::string>>& wire, std::uint16_t port)
{
    std::string file;
    // Writes the lowest given number of bytes of value, highest first, which is network order. For
    // 0x4500 and two bytes the shifts are 8 and 0, giving 0x45 and then 0x00.
    const auto put = [](std::string& out, std::uint32_t value, int bytes) {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
            out += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    const std::uint32_t header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101}; // native order, raw IP
    file.append(reinterpret_cast<const char*>(header), sizeof header);
    // Next sequence number of each side, client first. The start values are arbitrary, as the
    // capture holds no connection setup; only the steps between packets have to fit.
    std::uint32_t sequence[2] = {1000, 5000};
    std::uint32_t second = 1;
    for (const auto& [upstream, bytes] : wire) {
        std::string packet;
        put(packet, 0x4500, 2);
        // Total length of the packet: 20 bytes of IPv4 header, 20 of TCP header and the chunk. The
        // relay reads at most 16384 bytes at once, so the largest value is 16424 and fits the
        // 16-bit field.
        put(packet, static_cast<std::uint32_t>(40 + bytes.size()), 2);
        put(packet, 0x00004000, 4);
        put(packet, 0x4006, 2);
        // The header checksum stays zero; the packet exists only in the file and is never sent.
        put(packet, 0, 2);
        put(packet, upstream ? 0x7F000001 : 0x7F000002, 4);
        put(packet, upstream ? 0x7F000002 : 0x7F000001, 4);
        put(packet, upstream ? 40000 : port, 2);
        put(packet, upstream ? port : 40000, 2);
        auto& mine = sequence[upstream ? 0 : 1];
        put(packet, mine, 4);
        // Acknowledges all that the other side has sent so far. If the client's first chunk has
        // 100 bytes, it carries sequence 1000, the client's counter moves to 1100, and the
        // server's next packet acknowledges 1100.
        put(packet, sequence[upstream ? 1 : 0], 4);
        // Advanced only after the number is written, because a packet carries the sequence number
        // of its first byte.
        mine += static_cast<std::uint32_t>(bytes.size());
        put(packet, 0x5018, 2); // header length 5, PSH ACK
        put(packet, 65535, 2);
        put(packet, 0, 4);
        packet += bytes;
        // The record header: seconds, fraction, captured length and original length. The lengths
        // are equal since nothing is cut off, and the times are invented, one second apart, which
        // keeps the packets in order.
        const std::uint32_t record[] = {second++, 0, static_cast<std::uint32_t>(packet.size()),
                                        static_cast<std::uint32_t>(packet.size())};
        file.append(reinterpret_cast<const char*>(record), sizeof record);
        file += packet;
    }
    return file;
}

// One key in three places: the token gets it for the plug-in, the openssl peers get it on their
// command line, and tshark gets it to decrypt. A mismatch would fail the handshake or the
// decryption.
const std::string psk = "00112233445566778899aabbccddeeff";
// A plain PSK suite without an ephemeral key exchange. That is what lets tshark decrypt the
// capture from the pre-shared key alone; with a DHE or ECDHE suite the key would not be enough.
const char* const cipher = "PSK-AES128-GCM-SHA256";

ara::rest::Pointer<ara::rest::crypto::ChannelFactory> tls_manager_factory()
{
    return ara::rest::MakePointer<wexa::tls::ChannelFactory>(ara::rest::GetDefaultAllocator());
}

ara::rest::Uri uri(const std::string& text)
{
    ara::rest::Uri result;
    result.SetUri(text);
    return result;
}

class TlsManagerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One token serves all tests of the suite. The key number must be the KeyID that the
        // manifest in SetUp names for the pair of domains.
        s_token = new nx::token::Standin;
        s_token->add_psk(7, psk);
    }

    static void TearDownTestSuite()
    {
        delete s_token;
        s_token = nullptr;
    }

    void SetUp() override
    {
        m_openssl = nx::testing::find_program("openssl");
        if (m_openssl.empty()) {
            NX_SKIP_MISSING("openssl is not installed");
        }
        // The port range in the manifest has this one port at both ends, so only connections to it
        // are mapped to "confidential".
        const std::string port = std::to_string(m_port);
        // How a key is found: the two addresses map to the domains gw.zone1 and cam.zone1, and
        // that pair maps to key 7. The module path and PIN file lead to the token that holds it.
        m_manifest = m_dir.write("security.json", R"({
          "PortToSecurityLevelMapping": [{"LowRange": )" + port + R"(, "HighRange": )" + port +
                                                        R"(, "Security": "confidential"}],
          "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
          "IpMaskToDomainMapping": [
            {"IpVersion": "ipv4", "Mask": "127.0.0.2", "Domain": "gw.zone1"},
            {"IpVersion": "ipv4", "Mask": "127.0.0.1", "Domain": "cam.zone1"}],
          "Pkcs11Module": ")" + nx::token::Standin::module_path() +
                                                        R"(", "UserPinFile": ")" + s_token->pin_file() + R"("})");
    }

    // An instance whose one binding is 127.0.0.2 at the test's port.
    std::string instance(const std::string& name, bool tls_manager, CryptoPolicy policy = CryptoPolicy::kOff)
    {
        // The id is the link between configuration and user: it is added to the manager here, and
        // the test then passes it to its Server or Client. Each call in this file uses a different
        // name.
        const std::string id = "wexa_tls_e2e_" + name;
        wexa::config::Configuration configuration(id);
        Binding binding("127.0.0.2", m_port);
        // The TLS tests leave the policy at kOff and still expect TLS, so there it comes from the
        // manifest and library set below and not from the binding.
        binding.SetCryptoPolicy(policy);
        configuration.SetBindings(std::vector<Binding>{binding});
        if (tls_manager) {
            configuration.SetTlsManifest(m_manifest);
            configuration.SetTlsLibrary(WEXA_TLSCHAN_LIBRARY);
        }
        wexa::config::ConfigurationManager::Instance().Add(configuration);
        return id;
    }

    std::vector<std::string> peer(const std::string& role, std::vector<std::string> options) const
    {
        // Protocol and suite are pinned, so a peer cannot settle on anything else: the suite
        // belongs to TLS 1.2, and -cipher does not choose the suites of TLS 1.3.
        std::vector<std::string> command{m_openssl, role, "-tls1_2", "-cipher", cipher, "-psk", psk};
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }

    static inline nx::token::Standin* s_token = nullptr;
    nx::testing::Temp_dir m_dir{"wexa_tls_e2e_"};
    // Chosen anew for each test, because GoogleTest builds a new fixture object for each one.
    std::uint16_t m_port = nx::testing::free_tcp_port();
    std::string m_openssl;
    std::string m_manifest;
};

TEST_F(TlsManagerEndToEnd, RestServerServesOpensslClient)
{
    const std::string id = instance("server", true);
    ara::rest::Server server(
        id, [](const ara::rest::ServerRequest&, ara::rest::ServerReply& reply) { reply.Send(std::string("hello over psk")); },
        ara::rest::GetDefaultAllocator(), tls_manager_factory());
    auto run = server.Start(ara::rest::StartupPolicy::kDetached);

    // The identity given is the client's domain from the manifest. -ign_eof keeps s_client
    // connected when its input ends, so the answer can still arrive.
    Child_process client(peer("s_client", {"-connect", "127.0.0.2:" + std::to_string(m_port), "-psk_identity",
                                           "cam.zone1", "-ign_eof"}));
    // Printed once the handshake is done. Waiting for it keeps the request from being typed too
    // early and shows that the expected suite was agreed on.
    ASSERT_TRUE(client.wait_for_output("Cipher is " + std::string(cipher))) << client.output() << client.errors();
    client.write("GET / HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(m_port) + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(client.wait_for_output("hello over psk")) << client.output() << client.errors();
    EXPECT_NE(client.output().find("HTTP/1.1 200"), std::string::npos) << client.output();
    client.close_stdin();
    server.Stop(ara::rest::ShutdownPolicy::kForced).get();
}

TEST_F(TlsManagerEndToEnd, RestClientTalksToOpensslServerWithNothingInClear)
{
    // The client connects to the TLS manager's port, where the relay passes
    // its bytes on to s_server.
    const std::uint16_t server_port = nx::testing::free_tcp_port();
    // A PSK suite authenticates by the key, so s_server runs without a certificate. It listens on
    // a port of its own, since the port named in the manifest belongs to the relay.
    Child_process server(peer("s_server", {"-accept", "127.0.0.2:" + std::to_string(server_port), "-nocert",
                                           "-psk_hint", "gw.zone1"}));
    // The server must accept before the client starts, because the relay connects onward once and
    // does not try again.
    ASSERT_TRUE(server.wait_for_output("ACCEPT")) << server.errors();
    Relay relay(m_port, server_port);
    ASSERT_TRUE(relay.listening());
    const std::string id = instance("client", true);
    ara::rest::Client client(id, ara::rest::GetDefaultAllocator(), tls_manager_factory());
    const ara::rest::Request request(ara::rest::RequestMethod::kGet,
                                     uri("http://127.0.0.2:" + std::to_string(m_port) + "/status"));
    // Returns before there is an answer, which leaves this thread free to play the server's part:
    // s_server prints the request and sends what is written to its input.
    auto reply = client.Send(request);
    ASSERT_TRUE(server.wait_for_output("GET /status HTTP/1.1")) << server.output() << server.errors();
    EXPECT_TRUE(server.wait_for_output("CIPHER is " + std::string(cipher))) << server.output();
    // Content-Length matches the 9 characters of "from peer"; with a larger value the client would
    // go on waiting for the rest.
    server.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nfrom peer");
    // Bounded, so that a missing answer fails the test instead of blocking it in get().
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
    const auto answer = reply.get();
    EXPECT_EQ(answer->GetHeader().GetStatus(), 200);
    EXPECT_EQ(answer->GetBinary().get(), "from peer");
    client.Stop(ara::rest::ShutdownPolicy::kForced).get();

    // On the wire: TLS 1.2 records from the first byte on, and neither the
    // request nor the answer in clear.
    const std::string up = relay.upstream();
    // Guards the two index accesses that follow.
    ASSERT_GE(up.size(), 3U);
    EXPECT_EQ(up[0], '\x16'); // a handshake record opens it
    // The major version byte of a TLS record. The minor byte is not checked, since a first
    // ClientHello may carry an older one than the version agreed on later.
    EXPECT_EQ(up[1], '\x03');
    EXPECT_EQ(up.find("GET /status"), std::string::npos);
    // The start of the Host header's value, a second piece of the request that must not be
    // readable.
    EXPECT_EQ(up.find("127.0.0.2:"), std::string::npos);
    EXPECT_EQ(relay.downstream().find("from peer"), std::string::npos);
    EXPECT_NE(relay.downstream().find(std::string("\x17\x03\x03", 3)), std::string::npos); // application data

    // tshark finds HTTP in the capture only with the pre-shared key.
    const std::string tshark = nx::testing::find_program("tshark");
    // The checks on the raw bytes have already run by now, so without tshark only the decryption
    // part is left out.
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    // The port is the one the relay listens on, which is the server side of the relayed connection
    // as the client saw it.
    const std::string path = m_dir.write("session.pcap", capture_of(relay.wire(), m_port));
    const auto http_of = [&](bool with_key) {
        // The port is a random one, so tshark has to be told to read it as TLS.
        std::vector<std::string> command{tshark, "-r", path, "-d", "tcp.port==" + std::to_string(m_port) + ",tls"};
        if (with_key) {
            command.insert(command.end(), {"-o", "tls.psk:" + psk});
        }
        // Keeps only packets recognised as HTTP and prints the request path and status code of
        // each. If none is recognised, the output is empty.
        command.insert(command.end(), {"-Y", "http", "-T", "fields", "-e", "http.request.uri", "-e", "http.response.code"});
        Child_process decoder(command);
        // The output is complete only after the process has ended, so it is read after this wait.
        EXPECT_TRUE(decoder.wait_for_exit()) << decoder.errors();
        return decoder.output();
    };
    // The counter-check: an empty result without the key shows that the path and status found
    // below come out of the decryption.
    EXPECT_EQ(http_of(false), "");
    const std::string decrypted = http_of(true);
    EXPECT_NE(decrypted.find("/status"), std::string::npos) << decrypted;
    EXPECT_NE(decrypted.find("200"), std::string::npos) << decrypted;
}

// A plain connection to a binding that demands TLS, with no TLS manager to
// give it: the server closes it unanswered, the client refuses to connect.
TEST_F(TlsManagerEndToEnd, MandatoryBindingWithoutTlsManagerIsRefused)
{
    // No manifest and no library are configured, so the factory passed below has no TLS manager to
    // draw on, while the binding insists on TLS.
    const std::string id = instance("mandatory", false, CryptoPolicy::kMandatory);
    ara::rest::Server server(
        id, [](const ara::rest::ServerRequest&, ara::rest::ServerReply& reply) { reply.Send(std::string("plain")); },
        ara::rest::GetDefaultAllocator(), tls_manager_factory());
    auto run = server.Start(ara::rest::StartupPolicy::kDetached);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    bool connected = false;
    // The server starts in the background and may not listen yet. Up to 100 attempts with a pause
    // of 50 ms give it about 5 seconds.
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected) {
            ::poll(nullptr, 0, 50);
        }
    }
    ASSERT_TRUE(connected);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(m_port) + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd wait{fd, POLLIN, 0};
    // Waits up to 15 seconds for either an answer or the close, since both make the socket
    // readable; recv then tells them apart.
    ASSERT_EQ(::poll(&wait, 1, 15000), 1);
    char answer[256];
    // 0 is an orderly close and -1 a reset, which can happen when the server closes with the
    // request still unread. A positive count would mean that the handler's "plain" or some other
    // reply came through.
    EXPECT_LE(::recv(fd, answer, sizeof answer, 0), 0); // closed, not answered
    ::close(fd);

    const std::string client_id = instance("mandatory_client", false, CryptoPolicy::kMandatory);
    ara::rest::Client client(client_id, ara::rest::GetDefaultAllocator(), tls_manager_factory());
    const ara::rest::Request plain(ara::rest::RequestMethod::kGet,
                                   uri("http://127.0.0.2:" + std::to_string(m_port) + "/"));
    // The server is still listening on this port, so the exception comes from the client's refusal
    // to go on without TLS and not from a missing peer. The type is checked for the same reason.
    EXPECT_THROW(client.Send(plain).get(), ara::rest::CryptoException);
    // The client is stopped before the server, and get() waits for each stop to finish before the
    // objects go out of scope.
    client.Stop(ara::rest::ShutdownPolicy::kForced).get();
    server.Stop(ara::rest::ShutdownPolicy::kForced).get();
}

} // namespace wexa_tls_e2e_test
