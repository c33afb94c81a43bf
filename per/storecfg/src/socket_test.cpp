#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configuration_helper/socket.h"
#include "nx/testing/log_capture.h"

namespace {

using configuration_helper::ExceptionSocketClosed;
using configuration_helper::ExceptionSocketTimeout;
using configuration_helper::Socket;

struct Socket_pair {
    Socket_pair()
    {
        int descriptors[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, descriptors) != 0) {
            throw std::system_error(errno, std::system_category(), "socketpair");
        }
        a = std::make_unique<Socket>(descriptors[0]);
        b = std::make_unique<Socket>(descriptors[1]);
    }
    std::unique_ptr<Socket> a;
    std::unique_ptr<Socket> b;
};

bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

TEST(Socket, InvalidDescriptorRaises)
{
    errno = EMFILE;
    try {
        Socket socket(-1);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EMFILE);
        EXPECT_EQ(std::string(error.what()).rfind("Socket::Socket(int32_t)", 0), 0U) << error.what();
    }
}

TEST(Socket, MoveTransfersAndMoveAssignmentSwaps)
{
    Socket_pair pair;
    const int first = pair.a->get_raw();
    const int second = pair.b->get_raw();

    Socket moved(std::move(*pair.a));
    EXPECT_EQ(pair.a->get_raw(), -1);
    EXPECT_EQ(moved.get_raw(), first);

    {
        Socket other(std::move(*pair.b));
        moved = std::move(other);
        EXPECT_EQ(moved.get_raw(), second);
        EXPECT_EQ(other.get_raw(), first);
    }
    // The descriptor held before the assignment went with the moved-from object.
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
}

TEST(Socket, SendsAndReceivesLargeBuffersCompletely)
{
    Socket_pair pair;
    std::vector<char> sent(1 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 7);
    }
    std::vector<char> received(sent.size());
    std::thread reader([&] { pair.b->recvl(received.data(), received.size(), 0); });
    pair.a->sendl(sent.data(), sent.size(), 0);
    reader.join();
    EXPECT_EQ(sent, received);

    // Zero sizes do nothing.
    pair.a->sendl(nullptr, 0, 0);
    pair.b->recvl(nullptr, 0, 0);
}

TEST(Socket, ClosedPeerAndTimeoutAreDistinguished)
{
    Socket_pair pair;
    char byte = 0;

    timeval timeout{0, 10000};
    ASSERT_EQ(::setsockopt(pair.b->get_raw(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
    try {
        static_cast<void>(pair.b->recv(&byte, 1, 0));
        ADD_FAILURE();
    } catch (const ExceptionSocketTimeout& error) {
        EXPECT_STREQ(error.what(), "Socket::recv timeout, retry");
    }

    pair.a.reset();
    try {
        static_cast<void>(pair.b->recv(&byte, 1, 0));
        ADD_FAILURE();
    } catch (const ExceptionSocketClosed& error) {
        EXPECT_STREQ(error.what(), "Socket::recv called with closed socket");
    }
}

TEST(Socket, SendToVanishedPeerRaisesInsteadOfSignalling)
{
    Socket_pair pair;
    pair.b.reset();
    const char data[] = "x";
    try {
        pair.a->sendl(data, 1, 0);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EPIPE);
        EXPECT_EQ(std::string(error.what()).rfind("Socket::sendl(...)", 0), 0U);
    }
}

TEST(Socket, PollReportsReadiness)
{
    Socket_pair pair;
    EXPECT_FALSE(pair.b->poll(POLLIN, 0).ready);
    const char byte = 'x';
    pair.a->sendl(&byte, 1, 0);
    const auto result = pair.b->poll(POLLIN, 1000);
    EXPECT_TRUE(result.ready);
    EXPECT_TRUE(result.events & POLLIN);
}

TEST(Socket, RecvlWithTimeoutEdgeCases)
{
    Socket_pair pair;
    char buffer[8] = {};

    unsigned short budget = 500;
    EXPECT_TRUE(pair.b->recvl_with_timeout(buffer, 0, budget, 0));
    EXPECT_EQ(budget, 500);

    budget = 0;
    EXPECT_FALSE(pair.b->recvl_with_timeout(buffer, 1, budget, 0));

    // Nothing arrives: false, and the whole budget is spent.
    budget = 30;
    EXPECT_FALSE(pair.b->recvl_with_timeout(buffer, 4, budget, 0));
    EXPECT_EQ(budget, 0);

    // Everything there: true, and what was not spent is handed back.
    pair.a->sendl("abcd", 4, 0);
    budget = 5000;
    EXPECT_TRUE(pair.b->recvl_with_timeout(buffer, 4, budget, 0));
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_GT(budget, 0);
    EXPECT_LE(budget, 5000);

    // Bytes arriving in pieces are gathered.
    std::thread writer([&] {
        pair.a->sendl("12", 2, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pair.a->sendl("34", 2, 0);
    });
    budget = 10000;
    EXPECT_TRUE(pair.b->recvl_with_timeout(buffer, 4, budget, 0));
    writer.join();
    EXPECT_EQ(std::string(buffer, 4), "1234");

    // A peer that has gone shows as a closed socket.
    pair.a.reset();
    budget = 1000;
    EXPECT_THROW(static_cast<void>(pair.b->recvl_with_timeout(buffer, 4, budget, 0)), ExceptionSocketClosed);
}

TEST(Socket, PeerIdIsGroupThenUser)
{
    Socket_pair pair;
    const auto [group, user] = pair.a->get_peer_id();
    EXPECT_EQ(group, ::getgid());
    EXPECT_EQ(user, ::getuid());
}

TEST(Socket, FailedCloseIsLoggedNotThrown)
{
    nx::testing::Log_capture log;
    {
        Socket_pair pair;
        ::close(pair.a->get_raw());
    }
    EXPECT_TRUE(log.contains_in("PM", ara::log::LogLevel::kError,
                                std::string("close(m_socket) failed with error: ") + std::strerror(EBADF)));
}

TEST(CreateUnixAddress, PathLengthLimits)
{
    const std::string longest(108, 'p');
    const auto address = configuration_helper::create_unix_address(longest);
    EXPECT_EQ(address.sun_family, AF_UNIX);
    EXPECT_EQ(std::string(address.sun_path, sizeof(address.sun_path)), longest);
    EXPECT_EQ(sizeof(address), 110U);

    const auto short_address = configuration_helper::create_unix_address("/tmp/s");
    EXPECT_STREQ(short_address.sun_path, "/tmp/s");
    for (std::size_t i = 6; i < sizeof(short_address.sun_path); ++i) {
        EXPECT_EQ(short_address.sun_path[i], '\0');
    }

    const std::string too_long(109, 'p');
    try {
        static_cast<void>(configuration_helper::create_unix_address(too_long));
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "socket address is to big for unix domain socket path (max size 108): " + too_long);
    }
}

} // namespace
