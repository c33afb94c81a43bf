// libFuzzer target over the callback client's receive path: the first byte
// picks a piece size, the rest is what the daemon writes, in pieces, on a
// real socket. Whatever the cut, the names delivered must be exactly those
// that a plain split of the whole stream at 0x0C gives (an unterminated tail
// is no name), in order, each once.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ara/phm/ipc/asio_socket_handler.h"

namespace {

const std::string& listen_path()
{
    static const std::string path = "/tmp/phm_callback_fuzz_" + std::to_string(::getpid()) + ".socket";
    return path;
}

int listener()
{
    static const int descriptor = [] {
        const int d = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, listen_path().c_str(), sizeof(address.sun_path) - 1);
        ::unlink(listen_path().c_str());
        if (::bind(d, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(d, 4) != 0) {
            std::abort();
        }
        std::atexit([] { ::unlink(listen_path().c_str()); });
        return d;
    }();
    return descriptor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 32768) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 32;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t end; (end = stream.find('\x0C', start)) != std::string::npos; start = end + 1) {
        expected.push_back(stream.substr(start, end - start));
    }

    const int server_socket = listener();
    std::vector<std::string> received;
    {
        auto handler = std::make_shared<ara::phm::ipc::Asio_socket_handler>(listen_path(), nullptr, false);
        handler->connect(
            true, [&](const std::error_code&, std::vector<std::string> names, const ara::phm::ipc::Stream_socket*) {
                for (auto& name : names) {
                    received.push_back(std::move(name));
                }
            });
        const int daemon = ::accept(server_socket, nullptr, nullptr);
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t length = std::min(piece, stream.size() - at);
            if (::send(daemon, stream.data() + at, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
                std::abort();
            }
            handler->run_nonblocking();
        }
        ::close(daemon);
        // Reads until the end of the stream; then no work is left.
        handler->run();
    }
    if (received != expected) {
        std::abort();
    }
    return 0;
}
