// The plug-in's channels against OpenSSL's s_server and s_client as real
// peers on loopback, with the keys in a stand-in TEE token: both roles, TLS
// and DTLS, both security levels.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "nx/pkcs11/pkcs11.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/tls_manager/tls_manager.h"
#include "nx/token/standin.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using nx::tls_manager::Policy;
using nx::tls_manager::State;

// 32 hex digits, so 16 key bytes. OpenSSL and tshark take the key in this same hex form, which
// lets one constant serve the token, the peers and the decoder.
const std::string shared_key = "0123456789abcdef0123456789abcdef";
// The configuration written in SetUp maps this address to gw.zone1 and the client's to cam.zone1;
// the identities the tests expect follow from that.
const std::uint8_t server_ip[4] = {127, 0, 0, 1};
const std::uint8_t client_ip[4] = {127, 0, 0, 2};

// Ties one security level to its three spellings: the word in the configuration, OpenSSL's suite
// name for the command line and its output, and the suite number that tshark prints.
struct Level {
    const char* word;
    const char* openssl_cipher;
    std::uint16_t code;
};
const Level confidential{"confidential", "PSK-AES128-GCM-SHA256", 0x00A8};
const Level authentic{"authentic", "PSK-AES128-CBC-SHA256", 0x00AE};

struct Variant {
    bool datagram;
    Level level;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, where the
// parameter would otherwise appear as raw bytes.
void PrintTo(const Variant& variant, std::ostream* stream)
{
    *stream << (variant.datagram ? "DTLS " : "TLS ") << variant.level.word;
}

// Test names may hold only letters, digits and underscores, so this cannot reuse the text of
// PrintTo, which has a space. The transport and level together keep the four names distinct, for
// example "dtls_authentic".
std::string name_of(const testing::TestParamInfo<Variant>& info)
{
    return std::string(info.param.datagram ? "dtls_" : "tls_") + info.param.level.word;
}

// A socket bound to 127.0.0.2 (the configured client address) or to the
// server's port on 127.0.0.1.
int make_socket(bool datagram, const std::uint8_t* ip, std::uint16_t port)
{
    // Close-on-exec keeps the descriptor out of the openssl child processes, where an inherited
    // copy would hold the connection or port open. SO_REUSEADDR then allows binding the server
    // port again while an earlier TCP connection on it is still winding down.
    const int fd = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The four bytes are already in network order, so they are copied as they stand; only the port
    // needs htons. Port 0 lets the kernel choose one.
    std::memcpy(&address.sin_addr, ip, 4);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Writes the high byte first, the order that IP, UDP and TCP headers use: 0x4500 becomes the bytes
// 45 00.
void put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

// A capture of the connection (raw IPv4 packets, client 127.0.0.2:40000,
// server 127.0.0.1:port) for an outside decoder.
std::string pcap_of(const std::vector<std::pair<bool, std::vector<std::uint8_t>>>& wire, bool from_client,
                    std::uint16_t port, bool datagram)
{
    std::string file;
    // File and record headers are written in host byte order; a reader recognises that order from
    // the magic number. The packets themselves are in network order through put16 and put32.
    const std::uint32_t header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101}; // raw IP
    file.append(reinterpret_cast<const char*>(header), sizeof header);
    // The next sequence number of each side, client first. The starting values are arbitrary, as
    // the capture contains no TCP handshake to announce them.
    std::uint32_t sequence[2] = {1000, 5000};
    std::uint32_t second = 1;
    for (const auto& [ours, bytes] : wire) {
        // `ours` says who sent the bytes and from_client which role we had. When both are true, or
        // both false, the bytes went from client to server.
        const bool client_to_server = ours == from_client;
        std::string packet;
        const std::size_t transport = datagram ? 8 : 20;
        put16(packet, 0x4500);
        // The IP total length counts both headers: 100 payload bytes make 128 over UDP and 140
        // over TCP.
        put16(packet, static_cast<std::uint16_t>(20 + transport + bytes.size()));
        put32(packet, 0x00004000);
        put16(packet, datagram ? 0x4011 : 0x4006);
        put16(packet, 0);
        put32(packet, client_to_server ? 0x7F000002 : 0x7F000001);
        put32(packet, client_to_server ? 0x7F000001 : 0x7F000002);
        put16(packet, client_to_server ? 40000 : port);
        put16(packet, client_to_server ? port : 40000);
        if (datagram) {
            put16(packet, static_cast<std::uint16_t>(8 + bytes.size()));
            put16(packet, 0);
        } else {
            // The number advances by the payload sent, and the other side's packets acknowledge
            // it: after 100 client bytes from 1000, the next server packet carries sequence 5000
            // and acknowledgment 1100. Without the advance, a decoder would take later segments
            // for retransmissions and could not join the TLS stream.
            auto& mine = sequence[client_to_server ? 0 : 1];
            put32(packet, mine);
            put32(packet, sequence[client_to_server ? 1 : 0]);
            mine += static_cast<std::uint32_t>(bytes.size());
            put16(packet, 0x5018); // header length 5, PSH ACK
            put16(packet, 65535);
            put32(packet, 0);
        }
        packet.append(bytes.begin(), bytes.end());
        // The seconds simply count up, which keeps the packets in order. Captured and original
        // length are equal because nothing is cut off.
        const std::uint32_t record[] = {second++, 0, static_cast<std::uint32_t>(packet.size()),
                                        static_cast<std::uint32_t>(packet.size())};
        file.append(reinterpret_cast<const char*>(record), sizeof record);
        file += packet;
    }
    return file;
}

std::string hex_of(const std::string& text)
{
    std::string hex;
    char digits[3];
    // The unsigned type matters: a negative char would be widened to an int and print as eight
    // digits, of which the buffer holds two. "gw" becomes "6777".
    for (unsigned char c : text) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// Owns one channel and its connection: bytes from the socket go into the
// channel, the channel's output goes onto the socket.
class Owner final : public nx::tls_manager::Callbacks {
public:
    Owner(nx::tls_manager::Channel* channel, int fd) : m_channel(channel), m_fd(fd)
    {
        // The channel keeps calling this object, so an Owner must stay at its address and must not
        // be copied; a copy would also release the channel and the socket a second time.
        m_channel->register_callbacks(*this);
    }
    ~Owner()
    {
        // The channel goes before the descriptor, so output it may still produce while being
        // destroyed meets an open socket.
        m_channel->destruct();
        ::close(m_fd);
    }

    void send(const std::uint8_t* data, std::size_t length) override
    {
        // One count covers one whole call, which for DTLS stands for one lost datagram. Lost
        // output is not entered in `wire`, which shows only what was really sent.
        if (drop_sends > 0) {
            --drop_sends;
            return;
        }
        wire.push_back({true, std::vector<std::uint8_t>(data, data + length)});
        ::send(m_fd, data, length, MSG_NOSIGNAL);
    }
    void receive(std::uint64_t, const std::uint8_t* data, std::size_t length) override
    {
        // Appends, since one message may arrive in several calls; tests compare against the whole
        // text collected so far.
        received.append(reinterpret_cast<const char*>(data), length);
    }
    void state_change(State state) override { states.push_back(state); }

    nx::tls_manager::Channel& channel() { return *m_channel; }
    int fd() const { return m_fd; }
    void set_fd(int fd) { m_fd = fd; }

    // Moves bytes from the socket into the channel until `done` holds.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the deadline, so one that already holds succeeds without
        // touching the socket.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            pollfd wait{m_fd, POLLIN, 0};
            // Waiting in slices of 50 ms gives the channel regular calls to timeout_check() while
            // the line is quiet. DTLS retransmission depends on them, because a lost flight brings
            // no input that would wake the loop.
            if (::poll(&wait, 1, 50) <= 0) {
                m_channel->timeout_check(); // the owner's timer
                continue;
            }
            // Larger than a full TLS record with its 16384 bytes of data. For UDP the size
            // matters, because recv discards whatever part of a datagram does not fit.
            std::uint8_t buffer[20000];
            const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero means that the TCP peer has closed, a negative value an error such as a refused
            // port. Further waiting would not help, so the condition as it stands is the answer.
            if (length <= 0) {
                return done();
            }
            wire.push_back({false, std::vector<std::uint8_t>(buffer, buffer + length)});
            // The callbacks run inside this call: replies go out, and `states` and `received`
            // change, which is what the next test of `done` sees.
            m_channel->receive(buffer, static_cast<std::size_t>(length));
        }
        return true;
    }

    bool has(State state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
    std::string local_identity() { return identity(true); }
    std::string remote_identity() { return identity(false); }

    std::vector<State> states;
    std::string received;
    // Datagrams from the channel that the network loses.
    int drop_sends = 0;
    // What went over the connection, in order: true for our bytes.
    std::vector<std::pair<bool, std::vector<std::uint8_t>>> wire;

private:
    std::string identity(bool local)
    {
        const auto get = [&](char* buffer, std::size_t size) {
            return local ? m_channel->get_local_identity(buffer, size) : m_channel->get_remote_identity(buffer, size);
        };
        // The first call passes no buffer and returns the size needed, the second fills the string
        // and must return 0. For "cam.zone1" the first gives 9; for an identity not yet known both
        // give 0 and the text stays empty.
        std::string text(get(nullptr, 0), '\0');
        EXPECT_EQ(get(text.data(), text.size()), 0U);
        return text;
    }

    // Owned, but released through destruct() and not with delete.
    nx::tls_manager::Channel* m_channel;
    int m_fd;
};

// Each case gets its own component, configuration file and port, and only the token is shared. A
// case starts an openssl peer, wraps our endpoint in an Owner and pumps it until the channel
// reaches the expected state.
class Openssl_interop : public testing::TestWithParam<Variant> {
protected:
    // Setting up a token is slow (its PINs are hashed) and the cases only
    // read the key in it: one token serves the whole suite.
    static void SetUpTestSuite()
    {
        s_token = new nx::token::Standin;
        // The number 7 must match the KeyID in the configuration of SetUp; that entry is the link
        // between the two domains and this key.
        s_token->add_psk(7, shared_key);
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
        // Ports are free per protocol: one unused for TCP may be taken for UDP, so the search
        // follows the transport under test.
        m_port = GetParam().datagram ? nx::testing::free_udp_port() : nx::testing::free_tcp_port();
        // The range holds exactly one port, so any other port counts as unconfigured. UserPinFile
        // must stay the last entry, because without_pin_file() cuts the text from there to the
        // end.
        const std::string configuration = R"({
          "PortToSecurityLevelMapping": [
            {"LowRange": )" +
            std::to_string(m_port) + R"(, "HighRange": )" + std::to_string(m_port) + R"(, "Security": ")" +
            GetParam().level.word + R"("}],
          "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
          "IpMaskToDomainMapping": [
            {"IpVersion": "ipv4", "Mask": "127.0.0.1", "Domain": "gw.zone1"},
            {"IpVersion": "ipv4", "Mask": "127.0.0.2", "Domain": "cam.zone1"}],
          "Pkcs11Module": ")" +
            nx::token::Standin::module_path() + R"(", "UserPinFile": ")" + s_token->pin_file() + R"("})";
        m_component = nx::tls_manager::create_component(m_folder.write("security.json", configuration).c_str());
        ASSERT_NE(m_component, nullptr);
    }

    // Our configuration again, without the user PIN file.
    void without_pin_file()
    {
        const std::string configuration = nx::testing::read_file(m_folder.file("security.json"));
        const auto at = configuration.find(R"(, "UserPinFile")");
        ASSERT_NE(at, std::string::npos);
        m_component->destruct();
        // The cut also removes the closing brace, which is put back here. Same file name, so the
        // new text replaces the old configuration.
        m_component = nx::tls_manager::create_component(
            m_folder.write("security.json", configuration.substr(0, at) + "}").c_str());
        ASSERT_NE(m_component, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp was skipped or failed, and then there may be
        // no component to release.
        if (m_component != nullptr) {
            m_component->destruct();
        }
    }

    std::vector<std::string> peer(const std::string& role, std::vector<std::string> options)
    {
        // The version is pinned to 1.2 because these PSK suites do not exist in 1.3. Offering a
        // single suite means that a completed handshake proves that suite was agreed on.
        std::vector<std::string> command{m_openssl, role, GetParam().datagram ? "-dtls1_2" : "-tls1_2", "-cipher",
                                         GetParam().level.openssl_cipher};
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }

    std::unique_ptr<Owner> our_client(int fd)
    {
        // Starts as unknown so that the check below passes only if the call itself stored
        // tls_mandatory. The first argument, 4, is the IP version of the two addresses.
        Policy policy = Policy::unknown;
        auto* client = m_component->get_com_endpoints().create_client(4, server_ip, m_port, client_ip,
                                                                      GetParam().datagram, &policy);
        EXPECT_EQ(policy, Policy::tls_mandatory);
        EXPECT_NE(client, nullptr);
        return client ? std::make_unique<Owner>(client, fd) : nullptr;
    }

    std::unique_ptr<Owner> our_server(int fd)
    {
        Policy policy = Policy::unknown;
        // The server's address and port come first here too: the arguments name the two ends of
        // the connection, not the local and the remote side.
        auto* server = m_component->get_com_endpoints().create_server(4, server_ip, m_port, client_ip,
                                                                      GetParam().datagram, &policy);
        EXPECT_EQ(policy, Policy::tls_mandatory);
        EXPECT_NE(server, nullptr);
        return server ? std::make_unique<Owner>(server, fd) : nullptr;
    }

    int listen_for_peer()
    {
        const int fd = make_socket(GetParam().datagram, server_ip, m_port);
        if (!GetParam().datagram) {
            // Only TCP needs to listen; a bound UDP socket already queues the datagrams that
            // arrive.
            EXPECT_EQ(::listen(fd, 1), 0);
        }
        return fd;
    }

    // The connection of the s_client peer: a UDP socket's first datagram
    // names the peer, and from then on the socket talks to it alone.
    int accept_peer(int fd)
    {
        if (GetParam().datagram) {
            pollfd wait{fd, POLLIN, 0};
            // Bounds the wait for the first datagram to 15 seconds. The zero-length MSG_PEEK then
            // reads just the sender's address and leaves the client hello queued for pump_until();
            // a normal read would lose it.
            EXPECT_EQ(::poll(&wait, 1, 15000), 1);
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ::recvfrom(fd, nullptr, 0, MSG_PEEK, reinterpret_cast<sockaddr*>(&from), &size);
            EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&from), size), 0);
            return fd;
        }
        // One connection is enough, so the listening socket is closed afterwards and only the
        // accepted descriptor goes to the Owner.
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(connection, 0);
        ::close(fd);
        return connection;
    }

    // Connects the client socket to the s_server peer.
    int connect_to_peer()
    {
        const int fd = make_socket(GetParam().datagram, client_ip, 0);
        const auto address = loopback(m_port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // A pointer, so that the token is made when the suite starts and not during static
    // initialisation of the program.
    static inline nx::token::Standin* s_token = nullptr;
    nx::testing::Temp_dir m_folder;
    std::string m_openssl;
    std::uint16_t m_port = 0;
    nx::tls_manager::Component* m_component = nullptr;
};

TEST_P(Openssl_interop, our_client_completes_the_handshake_and_exchanges_data_with_s_server)
{
    Child_process server(peer("s_server",
                              {"-accept", std::to_string(m_port), "-nocert", "-psk", shared_key, "-psk_hint",
                               "gw.zone1", "-psk_identity", "cam.zone1", "-tlsextdebug"}));
    // The peer prints this once it listens. Connecting earlier could be refused over TCP, and over
    // UDP the first flight could be lost.
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    auto owner = our_client(connect_to_peer());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->remote_identity(), ""); // no hint before the handshake

    owner->channel().change_state(State::tls_active);
    // Also stops on `closed`, so a failed handshake is reported at once with the peer's output and
    // does not use up the timeout.
    ASSERT_TRUE(owner->pump_until([&] { return owner->has(State::tls_active) || owner->has(State::closed); }))
        << server.output();
    // The exact list also rules out repeated or additional state reports.
    EXPECT_EQ(owner->states, (std::vector<State>{State::tls_setup, State::tls_active}));
    EXPECT_EQ(owner->local_identity(), "cam.zone1");
    EXPECT_EQ(owner->remote_identity(), "gw.zone1");
    EXPECT_TRUE(server.wait_for_output(std::string("CIPHER is ") + GetParam().level.openssl_cipher));
    // s_server compares the client's identity with its -psk_identity option and prints this
    // warning when they differ.
    EXPECT_EQ(server.output().find("PSK warning"), std::string::npos) << server.output();
    // The plug-in neither asks for session tickets nor issues them.
    EXPECT_NE(server.output().find("TLS client extension"), std::string::npos) << server.output();
    // The check above shows that extensions are being printed at all; without it, the absence of
    // this text would prove nothing.
    EXPECT_EQ(server.output().find("session ticket"), std::string::npos) << server.output();

    const std::string ping = "ping from the plug-in\n";
    owner->channel().send(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size());
    EXPECT_TRUE(server.wait_for_output(ping));
    server.write("pong from s_server\n");
    EXPECT_TRUE(owner->pump_until([&] { return owner->received == "pong from s_server\n"; })) << owner->received;

    owner->channel().change_state(State::closed);
    // No pumping in between: closing has to report its state within the call.
    EXPECT_EQ(owner->states.back(), State::closed);
}

TEST_P(Openssl_interop, our_server_serves_s_client)
{
    // Opened before the client process starts, so its first packet finds a socket waiting.
    const int fd = listen_for_peer();
    Child_process client(peer(
        "s_client",
        {"-connect", "127.0.0.1:" + std::to_string(m_port), "-psk", shared_key, "-psk_identity", "cam.zone1", "-msg",
         "-tlsextdebug"}));
    auto owner = our_server(accept_peer(fd));
    ASSERT_TRUE(owner);
    owner->channel().change_state(State::tls_active);
    // A server only gets ready here. Setup begins with the client's hello, which reaches the
    // channel through pump_until().
    EXPECT_TRUE(owner->states.empty());
    ASSERT_TRUE(owner->pump_until([&] { return owner->has(State::tls_active) || owner->has(State::closed); }))
        << client.output();
    EXPECT_EQ(owner->states, (std::vector<State>{State::tls_setup, State::tls_active}));
    EXPECT_EQ(owner->local_identity(), "gw.zone1");
    EXPECT_EQ(owner->remote_identity(), "cam.zone1");
    EXPECT_TRUE(client.wait_for_output(std::string("Cipher is ") + GetParam().level.openssl_cipher));
    // s_client asks for a session ticket; the server's hello does not take it up.
    EXPECT_NE(client.output().find("TLS server extension"), std::string::npos) << client.output();
    EXPECT_EQ(client.output().find("TLS server extension \"session ticket\""), std::string::npos)
        << client.output();
    if (GetParam().datagram) {
        // s_client prints DTLS handshake messages as raw bytes: a record from
        // the server whose message type is 3.
        const std::regex hello_verify_request("<<< [^\n]*content_type=22[^\n]*\n    03 ");
        // Type 3 is HelloVerifyRequest, the DTLS cookie exchange that makes a client prove its
        // address before the server goes on. TLS has no such message, hence the condition.
        EXPECT_TRUE(std::regex_search(client.output(), hello_verify_request)) << client.output();
    }

    client.write("hello from s_client\n");
    EXPECT_TRUE(owner->pump_until([&] { return owner->received == "hello from s_client\n"; })) << owner->received;
    const std::string answer = "answer from the plug-in\n";
    owner->channel().send(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    EXPECT_TRUE(client.wait_for_output(answer));
}

TEST_P(Openssl_interop, a_wrong_key_or_an_unknown_identity_closes_without_activating)
{
    // Created before the first handshake so that the messages of all blocks are captured. Each
    // block's scope ends its peer and Owner before the next one uses the same port.
    nx::testing::Log_capture log;
    {
        Child_process server(peer("s_server",
                                  {"-accept", std::to_string(m_port), "-nocert", "-psk",
                                   "ffeeddccbbaa99887766554433221100", "-psk_hint", "gw.zone1"}));
        ASSERT_TRUE(server.wait_for_output("ACCEPT"));
        auto owner = our_client(connect_to_peer());
        ASSERT_TRUE(owner);
        owner->channel().change_state(State::tls_active);
        if (GetParam().datagram) {
            // A DTLS peer drops records it cannot authenticate instead of
            // answering with an alert: the handshake simply never completes.
            EXPECT_FALSE(owner->pump_until([&] { return owner->has(State::tls_active); }, 3s));
        } else {
            EXPECT_TRUE(owner->pump_until([&] { return owner->has(State::closed); }));
            EXPECT_FALSE(owner->has(State::tls_active));
        }
    }
    {
        // A server whose hint is not the domain of its address is refused.
        Child_process server(peer(
            "s_server", {"-accept", std::to_string(m_port), "-nocert", "-psk", shared_key, "-psk_hint", "door.zone1"}));
        ASSERT_TRUE(server.wait_for_output("ACCEPT"));
        auto owner = our_client(connect_to_peer());
        ASSERT_TRUE(owner);
        owner->channel().change_state(State::tls_active);
        // Here our own side rejects the hint, so the channel closes over DTLS as well and does not
        // depend on an alert from the peer.
        EXPECT_TRUE(owner->pump_until([&] { return owner->has(State::closed); }));
        EXPECT_FALSE(owner->has(State::tls_active));
    }
    EXPECT_TRUE(log.contains_text("TLS client exception caught: '"));
    {
        // A client whose identity is not the domain of its address is refused.
        const int fd = listen_for_peer();
        Child_process client(peer(
            "s_client",
            {"-connect", "127.0.0.1:" + std::to_string(m_port), "-psk", shared_key, "-psk_identity", "door.zone1"}));
        auto owner = our_server(accept_peer(fd));
        ASSERT_TRUE(owner);
        owner->channel().change_state(State::tls_active);
        EXPECT_TRUE(owner->pump_until([&] { return owner->has(State::closed); }));
        EXPECT_FALSE(owner->has(State::tls_active));
        // Waits for the exit first, so that the error output is complete when it is searched.
        EXPECT_TRUE(client.wait_for_exit());
        EXPECT_NE(client.errors().find("alert unknown psk identity"), std::string::npos) << client.errors();
    }
}

TEST_P(Openssl_interop, the_key_stays_in_the_token_without_the_user_pin)
{
    // The key is a private object: a session that has not logged in does
    // not even find it.
    {
        auto module = nx::pkcs11::Module::acquire(nx::token::Standin::module_path());
        nx::pkcs11::Session session(module, nx::pkcs11::select_token(*module, "").value());
        CK_BYTE reference[5] = {0x01, 0x07, 0x00, 0x00, 0x00};
        CK_ATTRIBUTE by_id[] = {{CKA_ID, reference, sizeof reference}};
        EXPECT_TRUE(session.find(by_id).empty());
    }
    without_pin_file();
    // Starts after the component was rebuilt, so the message awaited below must come from the
    // connection attempt and not from loading the configuration.
    nx::testing::Log_capture log;
    Child_process server(peer("s_server", {"-accept", std::to_string(m_port), "-nocert", "-psk", shared_key,
                                           "-psk_hint", "gw.zone1", "-psk_identity", "cam.zone1"}));
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    auto owner = our_client(connect_to_peer());
    ASSERT_TRUE(owner);
    owner->channel().change_state(State::tls_active);
    // Either outcome ends the wait: the log line when the key is asked for without a PIN, or an
    // activation, which the next check then reports as a failure.
    EXPECT_TRUE(owner->pump_until(
        [&] { return log.contains_text("No user PIN file configured") || owner->has(State::tls_active); }));
    EXPECT_FALSE(owner->has(State::tls_active));
}

TEST_P(Openssl_interop, a_client_by_local_domain_finds_its_key_by_the_servers_hint_and_shuts_down_in_order)
{
    Child_process server(peer("s_server",
                              {"-accept", std::to_string(m_port), "-nocert", "-psk", shared_key, "-psk_hint",
                               "gw.zone1", "-psk_identity", "cam.zone1"}));
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    const auto level = std::string(GetParam().level.word) == "authentic"
        ? nx::tls_manager::Security_level::authentic
        : nx::tls_manager::Security_level::confidential;
    // No addresses are given, so the remote domain is unknown at this point. Only the server's
    // hint "gw.zone1", paired with the local "cam.zone1", leads to key 7.
    auto* client = m_component->get_com_endpoints().create_client("cam.zone1", level, GetParam().datagram);
    ASSERT_NE(client, nullptr);
    // Declared after the server, so it is destroyed first, while the peer object still exists.
    Owner owner(client, connect_to_peer());
    owner.channel().change_state(State::tls_active);
    ASSERT_TRUE(owner.pump_until([&] { return owner.has(State::tls_active) || owner.has(State::closed); }));
    EXPECT_TRUE(owner.has(State::tls_active));
    EXPECT_EQ(owner.remote_identity(), "gw.zone1");
    EXPECT_TRUE(server.wait_for_output(std::string("CIPHER is ") + GetParam().level.openssl_cipher));

    // Our close_notify goes out at once; the session ends with the peer's answer.
    owner.channel().change_state(State::tls_shutdown);
    // Must be checked before pumping: the peer's close_notify can reach the channel only through
    // pump_until().
    EXPECT_FALSE(owner.has(State::closed));
    EXPECT_TRUE(owner.pump_until([&] { return owner.has(State::closed); })) << server.output();
}

TEST_P(Openssl_interop, a_lost_first_flight_is_sent_again)
{
    if (!GetParam().datagram) {
        NX_SKIP_BY_DESIGN("TCP does not lose data");
    }
    Child_process server(
        peer("s_server", {"-accept", std::to_string(m_port), "-nocert", "-psk", shared_key, "-psk_hint", "gw.zone1"}));
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    auto owner = our_client(connect_to_peer());
    ASSERT_TRUE(owner);
    // Has to be set before the state change, because the hello is sent from within that call; the
    // count back at 0 confirms that it was swallowed.
    owner->drop_sends = 1; // the client hello
    owner->channel().change_state(State::tls_active);
    EXPECT_EQ(owner->drop_sends, 0);
    // Nothing comes from the peer at first, so recovery rests on the timeout_check() calls of the
    // idle loop.
    ASSERT_TRUE(owner->pump_until([&] { return owner->has(State::tls_active) || owner->has(State::closed); }));
    EXPECT_TRUE(owner->has(State::tls_active));
}

// This works because plain PSK suites derive the session keys from the shared key and values
// visible in the handshake. A recording and the key are therefore enough for an independent
// decoder to confirm suite, identities and content.
TEST_P(Openssl_interop, tshark_decrypts_the_session_with_the_pre_shared_key)
{
    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    Child_process server(
        peer("s_server", {"-accept", std::to_string(m_port), "-nocert", "-psk", shared_key, "-psk_hint", "gw.zone1"}));
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    auto owner = our_client(connect_to_peer());
    ASSERT_TRUE(owner);
    owner->channel().change_state(State::tls_active);
    ASSERT_TRUE(owner->pump_until([&] { return owner->has(State::tls_active) || owner->has(State::closed); }));
    const std::string secret = "a message only the peers may read\n";
    owner->channel().send(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
    // Once the peer has printed the message, `wire` is sure to contain the record that carried it.
    ASSERT_TRUE(server.wait_for_output(secret));

    // We are the client here, so entries marked as ours run from client to server.
    const std::string capture = pcap_of(owner->wire, true, m_port, GetParam().datagram);
    EXPECT_EQ(capture.find(secret), std::string::npos); // no plain text on the wire
    const std::string path = m_folder.write("session.pcap", capture);
    const std::string protocol = GetParam().datagram ? "dtls" : "tls";
    const std::string transport = GetParam().datagram ? "udp" : "tcp";
    // The port is picked at random, so tshark must be told with -d which protocol runs on it, as
    // in "tcp.port==40123,tls".
    Child_process decoder({tshark, "-r", path, "-d", transport + ".port==" + std::to_string(m_port) + "," + protocol,
                           "-o", protocol + ".psk:" + shared_key, "-T", "fields", "-e",
                           protocol + ".handshake.ciphersuite", "-e", protocol + ".handshake.identity", "-e",
                           protocol + ".handshake.hint", "-e", "data.data"});
    ASSERT_TRUE(decoder.wait_for_exit());
    const std::string fields = decoder.output();
    char suite[8];
    // Six characters and the terminator fit the buffer; 0x00A8 becomes "0x00a8", in lower case
    // like tshark's output.
    std::snprintf(suite, sizeof suite, "0x%04x", GetParam().level.code);
    EXPECT_NE(fields.find(suite), std::string::npos) << fields << decoder.errors();
    // Identity and hint are shown as bytes.
    EXPECT_NE(fields.find(hex_of("cam.zone1")), std::string::npos) << fields;
    // "gw.zone1" is searched for as 67772e7a6f6e6531.
    EXPECT_NE(fields.find(hex_of("gw.zone1")), std::string::npos) << fields;
    EXPECT_NE(fields.find(hex_of(secret)), std::string::npos) << fields;
}

TEST_P(Openssl_interop, a_port_in_no_range_is_plain_and_logged)
{
    nx::testing::Log_capture log;
    Policy policy = Policy::unknown;
    // Adding 1 to 65535 would wrap to port 0, so that case takes port 1. Both choices lie outside
    // the one-port range of the configuration.
    const std::uint16_t other = m_port == 65535 ? 1 : m_port + 1;
    EXPECT_EQ(
        m_component->get_com_endpoints().create_client(4, server_ip, other, client_ip, GetParam().datagram, &policy),
        nullptr);
    // The null pointer alone could also mean a failure; the policy is what tells the caller that
    // this connection is meant to be plain.
    EXPECT_EQ(policy, Policy::no_tls);
    EXPECT_TRUE(log.contains_text("Server port " + std::to_string(other) + " is in no configured range: no TLS"));
    EXPECT_TRUE(log.contains_text("No TLS needed for communication channel"));
}

// Runs every case for both transports at both levels, with name_of supplying the suffix of each
// test's name.
INSTANTIATE_TEST_SUITE_P(Levels, Openssl_interop,
                         testing::Values(Variant{false, confidential}, Variant{false, authentic},
                                         Variant{true, confidential}, Variant{true, authentic}),
                         name_of);

} // namespace
