#include "nx/testing/full_backlog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"

namespace {

// A non-blocking connect to `path`: 0, or its errno.
int connect_error(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

TEST(Full_backlog, a_connect_finds_it_full_until_a_place_frees)
{
    nx::testing::Temp_dir dir("full_backlog_test_");
    const auto path = nx::testing::socket_path(dir, "daemon.sock");
    nx::testing::Full_backlog backlog(path);
    EXPECT_EQ(connect_error(path), EAGAIN);
    backlog.free_one();
    EXPECT_EQ(connect_error(path), 0);
}

} // namespace
