/*
 * Answers length-prefixed JSON requests on a UNIX socket from one background thread, which accepts
 * a connection and then reads and answers frames until it ends. The thread records a request, asks
 * the script registered for its command word or else the built-in answers, and replies, stays
 * silent or hangs up as the resulting action says. Scripts, recorded requests and stored values
 * are shared with the test's threads under one mutex; the stop flag and the count of ended
 * connections are atomics.
 */
#include "fake_daemon.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kvstore_test {

namespace {

// A stream socket may deliver a frame in pieces, so this loops until `size` bytes are in. End of
// stream (0) and an error (negative) both give false; a size of 0 gives true without a receive.
bool read_exactly(int fd, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t count = ::recv(fd, bytes, size, 0);
        if (count <= 0) {
            return false;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

void send_frame(int fd, const std::string& text)
{
    // The header is the text's length as four bytes in the machine's own byte order, just as
    // serve_connection() reads it: {"Response":"Ok"} has 17 bytes and makes a frame of 21.
    // MSG_NOSIGNAL turns a client that has gone into a failed send instead of a SIGPIPE that would
    // end the process.
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame += text;
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

} // namespace

Fake_daemon::Fake_daemon(std::string socket_path) : m_path(std::move(socket_path))
{
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0) {
        throw std::runtime_error("fake daemon cannot listen on " + m_path);
    }
    // Started last, once the socket listens, because serve() uses m_listener at once.
    m_thread = std::thread([this] { serve(); });
}

Fake_daemon::~Fake_daemon()
{
    // Set before the shutdown wakes accept(): serve() would otherwise take the failed accept for a
    // passing error and call it again. The descriptor is closed only after the join, when the
    // thread no longer uses it.
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
    ::unlink(m_path.c_str());
}

void Fake_daemon::on(const std::string& command, Script script)
{
    std::lock_guard lock(m_mutex);
    m_scripts[command] = std::move(script);
}

std::vector<nlohmann::json> Fake_daemon::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> Fake_daemon::commands() const
{
    std::vector<std::string> words;
    for (const auto& request : requests()) {
        // The opening message is listed as "<opening>", whereas on() takes its script under
        // "type".
        words.push_back(request.contains("Command") ? request["Command"].get<std::string>() : "<opening>");
    }
    return words;
}

void Fake_daemon::set_stored(const std::string& key_hex, const std::string& data_hex)
{
    std::lock_guard lock(m_mutex);
    m_store[key_hex] = data_hex;
}

bool Fake_daemon::wait_for_disconnect(int timeout_ms) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // The count only grows, so one ended connection satisfies later calls too.
        if (m_closed_connections.load() > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Fake_daemon::serve()
{
    while (!m_stop) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            if (m_stop) {
                return;
            }
            continue;
        }
        serve_connection(fd);
        ::close(fd);
        ++m_closed_connections;
    }
}

void Fake_daemon::serve_connection(int fd)
{
    while (!m_stop) {
        pollfd waiting{fd, POLLIN, 0};
        // The 50 ms limit brings an idle connection back to the m_stop check, which the
        // destructor's join relies on.
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        std::uint32_t length = 0;
        if (!read_exactly(fd, &length, sizeof length)) {
            return;
        }
        std::string text(length, '\0');
        if (!read_exactly(fd, text.data(), text.size())) {
            return;
        }
        const auto request = nlohmann::json::parse(text);
        // The script is copied under the lock and called after its release, as default_action()
        // takes the same non-recursive mutex and a script may itself call requests() or
        // set_stored(). The request is recorded before the answer goes out, so a client that has
        // its reply finds it in requests().
        Script script;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            const std::string word = request.contains("Command") ? request["Command"].get<std::string>() : "type";
            const auto found = m_scripts.find(word);
            if (found != m_scripts.end()) {
                script = found->second;
            }
        }
        const Action action = script ? script(request) : default_action(request);
        switch (action.kind) {
        case Action::Kind::reply:
            send_frame(fd, action.reply.dump());
            break;
        case Action::Kind::raw:
            send_frame(fd, action.raw_text);
            break;
        case Action::Kind::silent:
            break;
        case Action::Kind::close:
            return;
        }
        if (request.value("Command", "") == "Disconnect") {
            ::shutdown(fd, SHUT_RDWR);
            // Wait for the client's end so that it sees an orderly close.
            char byte = 0;
            (void)::recv(fd, &byte, 1, 0);
            return;
        }
    }
}

Fake_daemon::Action Fake_daemon::default_action(const nlohmann::json& request)
{
    const nlohmann::json ok = {{"Response", "Ok"}};
    const nlohmann::json nok = {{"Response", "Nok"}};
    const std::string command = request.value("Command", "");
    std::lock_guard lock(m_mutex);
    if (command.empty() || command == "SetInitialDataHash" || command == "SyncToLocalStorage" ||
        command == "Disconnect" || command == "RemoveAllKeys") {
        if (command == "RemoveAllKeys") {
            m_store.clear();
        }
        return Action::answer(ok);
    }
    if (command == "IsReadOnly") {
        return Action::answer({{"Response", "Ok"}, {"Data", "false"}});
    }
    if (command == "GetInitialDataHash") {
        return Action::answer(nok);
    }
    const std::string key = request.value("Key", "");
    if (command == "SetValue" || command == "SetInitialValue") {
        m_store[key] = request.value("Data", "");
        return Action::answer(ok);
    }
    if (command == "GetValue") {
        const auto found = m_store.find(key);
        return found == m_store.end() ? Action::answer(nok)
                                      : Action::answer({{"Response", "Ok"}, {"Data", found->second}});
    }
    if (command == "HasKey") {
        return Action::answer({{"Response", "Ok"}, {"Data", m_store.contains(key) ? "Has" : "Not has"}});
    }
    if (command == "RemoveKey") {
        m_store.erase(key);
        return Action::answer(ok);
    }
    if (command == "GetAllKeys") {
        std::string keys;
        for (const auto& [hex, data] : m_store) {
            // The store holds keys in hex, the answer lists them as raw bytes with a newline after
            // each: "6162" is cut into "61" and "62" and listed as "ab".
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                keys += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            keys += '\n';
        }
        return Action::answer({{"Response", "Ok"}, {"Data", keys}});
    }
    // An unknown command gets no answer, and the connection stays open.
    return Action::no_reply();
}

} // namespace kvstore_test
