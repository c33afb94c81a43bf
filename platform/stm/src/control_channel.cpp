/*
 * Receives state names as datagrams on a UNIX socket and hands them to a callback, on a thread of
 * its own. The constructor makes the socket file and an eventfd and starts the thread last; the
 * thread then polls both, takes one datagram at a time, checks the sender and then the text, and
 * passes on what is left. The destructor writes to the eventfd to stop the loop and joins before
 * it closes anything. Answers go back through send(), which never waits.
 */
#include "control_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ara::stm {
namespace {

// Reads errno, so it has to be called before any cleanup that could change it; the constructor
// builds the error first and closes afterwards.
std::runtime_error failure(const std::string& what, const std::string& path)
{
    return std::runtime_error(std::string(Control_channel::environment_variable) + " " + path + ": " + what + ": " +
                              std::strerror(errno));
}

// Compares with plain ASCII ranges, so the locale plays no part. Spaces are refused too, which
// keeps the space-separated answers easy to split.
bool is_state_name(const std::string& text)
{
    if (text.empty() || text.size() > Control_channel::maximum_state_length) {
        return false;
    }
    for (const char character : text) {
        const bool allowed = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                             (character >= '0' && character <= '9') || character == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<Control_channel> Control_channel::open_from_environment(Announce announce)
{
    const char* path = std::getenv(environment_variable);
    // A variable set to an empty text counts as not set.
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    return std::make_unique<Control_channel>(path, std::move(announce));
}

Control_channel::Control_channel(const std::string& path, Announce announce)
    : m_path(path), m_announce(std::move(announce))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the terminating zero must fit as well: with the 108 bytes of
    // Linux, 107 characters pass and 108 are refused.
    if (m_path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error(std::string(environment_variable) + " " + m_path + ": path too long");
    }
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket == -1) {
        throw failure("socket", m_path);
    }
    const int on = 1;
    // A socket file left by an earlier run is replaced; anything else at the
    // path is left alone and makes bind fail.
    struct stat existing {};
    // lstat looks at the path itself, so a symbolic link is not followed and stays in place even
    // when it leads to a socket.
    if (::lstat(m_path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        ::unlink(m_path.c_str());
    }
    // Credentials are switched on before bind gives the socket an address, so no datagram can
    // arrive without them.
    if (::setsockopt(m_socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == -1 ||
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == -1) {
        const auto error = failure("bind", m_path);
        ::close(m_socket);
        throw error;
    }
    if (::chmod(m_path.c_str(), 0600) == -1 || (m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) == -1) {
        // The destructor does not run when a constructor throws, so the file and the socket are
        // released by hand here.
        const auto error = failure("chmod/eventfd", m_path);
        ::unlink(m_path.c_str());
        ::close(m_socket);
        throw error;
    }
    // Started last, because run() uses both descriptors at once.
    m_thread = std::thread([this] { run(); });
}

// Must not run on the channel's own thread, which cannot join itself. Joining first ensures that
// no callback or poll still uses the descriptors when they are closed.
Control_channel::~Control_channel()
{
    const std::uint64_t one = 1;
    if (::write(m_wake, &one, sizeof(one)) != sizeof(one)) {
        // An eventfd write fails only on overflow, which leaves it readable.
    }
    m_thread.join();
    ::unlink(m_path.c_str());
    ::close(m_socket);
    ::close(m_wake);
}

void Control_channel::send(const Peer& peer, const std::string& text) const
{
    // A lost answer only leaves the tester waiting: nothing to do here.
    (void)::sendto(m_socket, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&peer.address), peer.length);
}

void Control_channel::run()
{
    for (;;) {
        pollfd entries[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(entries, 2, -1) == -1) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the socket, so a stop request wins over datagrams still waiting.
        if ((entries[1].revents & POLLIN) != 0) {
            return;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            handle_one();
        }
    }
}

void Control_channel::handle_one()
{
    // Two bytes more than the longest name: 65 or 66 bytes arrive whole and fail the length check,
    // while anything longer is cut and flagged MSG_TRUNC. An empty datagram gives an empty text
    // and is refused as well.
    char text[maximum_state_length + 2];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    Peer peer;
    iovec part{text, sizeof(text)};
    msghdr message{};
    message.msg_name = &peer.address;
    message.msg_namelen = sizeof(peer.address);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t received = ::recvmsg(m_socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (received < 0) {
        return;
    }
    // An unbound sender has no address to answer to.
    peer.length = message.msg_namelen > sizeof(sa_family_t) ? message.msg_namelen : 0;
    const ucred* credentials = nullptr;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            credentials = reinterpret_cast<const ucred*>(CMSG_DATA(header));
        }
    }
    // The sender is judged before its text is looked at, and a message without credentials is
    // treated like one from a stranger.
    if (credentials == nullptr || (credentials->uid != 0 && credentials->uid != ::geteuid())) {
        if (peer.length > 0) {
            send(peer, "refused sender is neither root nor this process's user");
        }
        return;
    }
    const std::string state(text, static_cast<std::size_t>(received));
    if ((message.msg_flags & MSG_TRUNC) != 0 || !is_state_name(state)) {
        if (peer.length > 0) {
            send(peer, "refused a state is 1 to " + std::to_string(maximum_state_length) +
                           " letters, digits or underscores");
        }
        return;
    }
    // Runs on the channel's thread, so the next datagram waits until the callback returns.
    m_announce(state, peer);
}

} // namespace ara::stm
