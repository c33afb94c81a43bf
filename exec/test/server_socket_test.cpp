// The listening socket and the poll set of execmand on a real socket file:
// what the file and an accepted descriptor look like, and what fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "ara/exec/exec_error.h"
#include "ara/exec/io_wrapper.h"
#include "nx/testing/temp_dir.h"
#include "poll_util.h"
#include "server_socket.h"

namespace ara::exec {
namespace {

// The real calls, with the socket group set to the test's own group so
// that chown works for any user.
class Own_group_io final : public io::Io_wrapper {
public:
    const char* getenv(const char* name) override
    {
        return std::string(name) == "ARAEM_SOCKET_GROUP" ? m_group.c_str() : io::Io_wrapper::getenv(name);
    }

private:
    std::string m_group = std::to_string(::getgid());
};

int connect_to(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    return fd;
}

TEST(Server_socket, listens_on_a_shared_file_and_accepts_non_blocking_close_on_exec)
{
    nx::testing::Temp_dir dir("execmand_sock_");
    const std::string path = dir.file("sock");
    nx::testing::write_file(path, "stale");
    {
        Server_socket server(std::make_unique<Own_group_io>());
        server.bind_and_listen(path);
        EXPECT_EQ(server.path(), path);
        EXPECT_EQ(server.handle_input(), 0u);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // Group members only: the clients are in the socket group, others are not served.
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_EQ(info.st_gid, ::getgid());
        EXPECT_NE(::fcntl(server.get_fd(), F_GETFL) & O_NONBLOCK, 0);

        // Nothing pending: the non-blocking accept fails and says on which file.
        try {
            server.accept();
            ADD_FAILURE() << "accept without a client";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EAGAIN);
            EXPECT_NE(std::string(error.what()).find("Server_socket: accept(\"" + path + ") failed"),
                      std::string::npos)
                << error.what();
        }

        // A waiting client shows as input in the poll set, and its accepted
        // descriptor neither blocks nor survives an exec.
        const int client = connect_to(path);
        Poll_util poll_set;
        poll_set.add_socket(&server);
        std::unique_ptr<io::Io_wrapper_interface> io;
        EXPECT_EQ(poll_set.wait_for_events(5000, io), 1u);
        EXPECT_TRUE(server.has_input());
        const int accepted = server.accept();
        ASSERT_GE(accepted, 0);
        EXPECT_NE(::fcntl(accepted, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(poll_set.wait_for_events(0, io), 0u);
        poll_set.remove_socket(&server);
        EXPECT_EQ(poll_set.size(), 0u);
        EXPECT_THROW(poll_set.wait_for_events(0, io), Execution_manager_internal_error);
        ::close(accepted);
        ::close(client);
    }
    // The socket file goes with the object.
    EXPECT_FALSE(nx::testing::exists(path));
}

TEST(Server_socket, a_path_beyond_sun_path_is_refused_before_anything_is_made)
{
    nx::testing::Temp_dir dir("execmand_sock_");
    const std::string path = dir.path() + "/" + std::string(107 - dir.path().size(), 's');
    Server_socket server(std::make_unique<Own_group_io>());
    try {
        server.bind_and_listen(path);
        ADD_FAILURE() << "a 108-character path was bound";
    } catch (const Execution_manager_config_error& error) {
        EXPECT_STREQ(error.what(), "Server_socket: socket name too long");
    }
    EXPECT_EQ(server.get_fd(), -1);
    EXPECT_FALSE(nx::testing::exists(path));

    // 107 characters still fit.
    const std::string longest = path.substr(0, path.size() - 1);
    Server_socket fitting(std::make_unique<Own_group_io>());
    fitting.bind_and_listen(longest);
    EXPECT_TRUE(nx::testing::exists(longest));
}

} // namespace
} // namespace ara::exec
