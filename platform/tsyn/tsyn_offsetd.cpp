// Stand-in for the time-synchronisation daemon, which is not on this
// machine: listens on a UNIX stream socket and speaks its wire, plain 8-byte
// signed nanosecond offsets in host byte order. Driven by its options and by
// lines on standard input; reports on standard output.
//
//   tsyn_offsetd --socket PATH [--offset N] [--split K] [--silent]
//
// On accept it sends the current offset (N, default 0), as K bytes and then
// the rest after a short pause when --split is given, or nothing with
// --silent. Input lines: a number sets the offset and sends it to every
// client; "close" closes every client. Output: "listening", "accepted",
// "received N" for each offset a client sends, "closed" when a client goes.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Client {
    int fd;
    std::size_t count = 0;
    unsigned char buffer[8]{};
};

void send_offset(int fd, std::int64_t offset, std::size_t split)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&offset);
    if (split > 0 && split < sizeof(offset)) {
        (void)!::send(fd, bytes, split, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!::send(fd, bytes + split, sizeof(offset) - split, MSG_NOSIGNAL);
        return;
    }
    (void)!::send(fd, bytes, sizeof(offset), MSG_NOSIGNAL);
}

int usage()
{
    std::cerr << "usage: tsyn_offsetd --socket PATH [--offset N] [--split K] [--silent]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    std::int64_t offset = 0;
    std::size_t split = 0;
    bool silent = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--silent") {
                silent = true;
            } else if (i + 1 < argc && option == "--socket") {
                path = argv[++i];
            } else if (i + 1 < argc && option == "--offset") {
                offset = std::stoll(argv[++i]);
            } else if (i + 1 < argc && option == "--split") {
                split = std::stoul(argv[++i]);
            } else {
                return usage();
            }
        }
    } catch (const std::exception&) {
        return usage();
    }
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return usage();
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 8) != 0) {
        std::cerr << "tsyn_offsetd: cannot listen on " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << "listening" << std::endl;

    std::vector<Client> clients;
    std::string input;
    bool input_open = true;
    while (input_open) {
        std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
        for (const auto& client : clients) {
            watched.push_back({client.fd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        if (watched[1].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd});
                std::cout << "accepted" << std::endl;
                if (!silent) {
                    send_offset(fd, offset, split);
                }
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            auto& client = clients[i - 2];
            const auto received = ::recv(client.fd, client.buffer + client.count, 8 - client.count, 0);
            if (received <= 0) {
                ::close(client.fd);
                client.fd = -1;
                std::cout << "closed" << std::endl;
                continue;
            }
            client.count += static_cast<std::size_t>(received);
            if (client.count == 8) {
                std::int64_t value = 0;
                std::memcpy(&value, client.buffer, 8);
                client.count = 0;
                std::cout << "received " << value << std::endl;
            }
        }
        std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
        if (watched[0].revents & (POLLIN | POLLHUP)) {
            char chunk[256];
            const auto n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
            if (n <= 0) {
                input_open = false;
            } else {
                input.append(chunk, static_cast<std::size_t>(n));
            }
            for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (line == "close") {
                    for (auto& client : clients) {
                        ::close(client.fd);
                    }
                    clients.clear();
                } else if (!line.empty()) {
                    offset = std::stoll(line);
                    for (const auto& client : clients) {
                        send_offset(client.fd, offset, split);
                    }
                }
            }
        }
    }
    for (const auto& client : clients) {
        ::close(client.fd);
    }
    ::close(listener);
    ::unlink(path.c_str());
    return 0;
}
