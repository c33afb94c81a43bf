/*
 * Checks the readiness report against a real datagram socket that stands in for the service
 * manager, and checks that nothing is reported without one.
 */
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "oz/plk/startup/startup.h"

namespace {

TEST(Startup_test, without_notify_socket_nothing_is_sent)
{
    // The test runner may itself have been started with this variable set.
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(oz::plk::startup::report_ready());
}

TEST(Startup_test, ready_datagram_reaches_the_notify_socket)
{
    const std::string path = "/tmp/nx_notify_" + std::to_string(getpid()) + ".sock";
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the field leaves the zeroed last byte as terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A socket file left by an earlier process with the same id would make bind fail.
    unlink(path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);

    EXPECT_TRUE(oz::plk::startup::report_ready());

    char buffer[64] = {};
    // If no datagram arrives, recv gives up after 5 seconds and the test fails instead of hanging.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "READY=1");

    unsetenv("NOTIFY_SOCKET");
    close(fd);
    unlink(path.c_str());
}

} // namespace
