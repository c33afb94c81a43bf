#pragma once

// A listening UNIX stream socket of execmand. The socket file gets the
// process's user, the configured group and mode 0660; the destructor closes
// the socket and removes the file.

#include <sys/types.h>

#include <memory>
#include <string>

#include "ara/exec/io_wrapper.h"
#include "socket_base.h"

namespace ara::exec {

inline constexpr gid_t default_socket_group = 1000;
inline constexpr mode_t socket_mode = 0660;
inline constexpr int listen_backlog = 10;
// Clients taken from one socket per turn of the loop: twice what its
// backlog holds, so that every client waiting while the turn asks the
// sockets is taken in it (one that connected to two sockets in turn is
// read in the order it wrote), while a peer that reconnects without pause
// cannot hold the loop.
inline constexpr int accepts_per_turn = 2 * listen_backlog;

// The group of the socket files: ARAEM_SOCKET_GROUP (read through `io`) or
// 1000; throws std::invalid_argument or std::out_of_range ("stoul").
gid_t socket_group(io::Io_wrapper_interface& io);

class Server_socket : public Socket_base {
public:
    explicit Server_socket(std::unique_ptr<io::Io_wrapper_interface> io = nullptr);
    ~Server_socket() override;
    Server_socket(const Server_socket&) = delete;
    Server_socket& operator=(const Server_socket&) = delete;

    unsigned handle_input() override { return 0; }
    int get_fd() const override { return m_fd; }
    const std::string& path() const { return m_path; }

    void bind_and_listen(const std::string& path);
    // One pending client, non-blocking and close-on-exec.
    int accept();
    // The same without throwing: -1 and the error number in `error`, for a
    // loop that must go on when descriptors run out.
    int try_accept(int& error, std::string& what);

private:
    void set_socket_permissions(const std::string& path, gid_t default_group, mode_t mode);

    std::string m_path;
    int m_fd = -1;
    std::unique_ptr<io::Io_wrapper_interface> m_io;
};

} // namespace ara::exec
