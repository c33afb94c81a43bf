// libFuzzer target over the server side of the health socket's receive
// path. The input is a byte stream that a client writes in pieces: the first
// byte picks the piece size, the rest is the stream. After each piece the
// handler reads what is there. Whatever the cut, it must hand out exactly the
// messages that a plain reading of the whole stream finds, stop at a length
// above the limit, and never crash or hang.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ara/phm/exception/socket_error.h"
#include "ara/phm/ipc/socket_handler.h"

namespace {

using ara::phm::ipc::Socket_handler;

struct Expected {
    std::vector<std::string> messages;
    bool rejected = false;
};

Expected read_plainly(const std::uint8_t* data, std::size_t size)
{
    Expected expected;
    std::size_t at = 0;
    while (size - at >= 8) {
        std::uint64_t length = 0;
        std::memcpy(&length, data + at, 8);
        at += 8;
        if (length == 0) {
            continue;
        }
        if (length > Socket_handler::max_message_size) {
            expected.rejected = true;
            break;
        }
        if (size - at < length) {
            break;
        }
        expected.messages.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return expected;
}

Socket_handler& server()
{
    // One listening socket for the whole run; the descriptors under test are
    // socket pairs, which the server side reads like accepted clients.
    static const std::string path = "/tmp/phm_receive_fuzz_" + std::to_string(::getpid()) + ".socket";
    static Socket_handler handler(std::make_unique<ara::phm::ipc::Socket_wrapper>(), path, true);
    static const bool removed = (std::atexit([] { ::unlink(path.c_str()); }), true);
    (void)removed;
    return handler;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65536) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    const Expected expected = read_plainly(data, size);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        std::abort();
    }
    auto& handler = server();
    std::vector<std::string> received;
    bool rejected = false;
    auto queued = [&] {
        int bytes = 0;
        return ::ioctl(pair[1], FIONREAD, &bytes) == 0 && bytes > 0;
    };
    // Reads while bytes are queued; a length of 0 gives an empty result
    // without being the end of what is there.
    auto drain = [&] {
        while (!rejected && queued()) {
            try {
                std::string message = handler.receive_from(pair[1], 0);
                if (!message.empty()) {
                    received.push_back(std::move(message));
                }
            } catch (const ara::phm::exception::Socket_error&) {
                rejected = true;
            }
        }
    };
    for (std::size_t at = 0; at < size && !rejected; at += piece) {
        const std::size_t length = std::min(piece, size - at);
        if (::send(pair[0], data + at, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
            break;
        }
        drain();
    }
    ::close(pair[0]);
    if (!rejected) {
        try {
            // Ends with the peer's end of stream.
            for (std::size_t i = 0; i < size / 8 + 4; ++i) {
                std::string message = handler.receive_from(pair[1], 0);
                if (!message.empty()) {
                    received.push_back(std::move(message));
                }
            }
        } catch (const ara::phm::exception::Socket_error&) {}
    }
    handler.drop_connection(pair[1]);
    ::close(pair[1]);

    if (received != expected.messages) {
        std::abort();
    }
    if (expected.rejected != rejected) {
        std::abort();
    }
    return 0;
}
