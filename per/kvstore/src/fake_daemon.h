#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvstore_test {

// A scripted stand-in for the persistency daemon on a UNIX stream socket,
// speaking the frame format on plain POSIX sockets (independent of the
// library's own socket code). Connections are served one after the other on
// a thread of its own. By default it behaves like a small in-memory daemon;
// a test overrides the answer to any command.
class Fake_daemon {
public:
    struct Action {
        enum class Kind { reply, raw, silent, close };
        Kind kind = Kind::reply;
        nlohmann::json reply;
        std::string raw_text;

        static Action answer(nlohmann::json reply) { return {Kind::reply, std::move(reply), {}}; }
        static Action text(std::string raw) { return {Kind::raw, nullptr, std::move(raw)}; }
        static Action no_reply() { return {Kind::silent, nullptr, {}}; }
        static Action hang_up() { return {Kind::close, nullptr, {}}; }
    };
    // Returns the action for one request; the opening message has "type".
    using Script = std::function<Action(const nlohmann::json& request)>;

    explicit Fake_daemon(std::string socket_path);
    ~Fake_daemon();
    Fake_daemon(const Fake_daemon&) = delete;
    Fake_daemon& operator=(const Fake_daemon&) = delete;

    // Overrides the answer to one command word ("type" for the opening).
    void on(const std::string& command, Script script);
    std::vector<nlohmann::json> requests() const;
    std::vector<std::string> commands() const;
    void set_stored(const std::string& key_hex, const std::string& data_hex);
    // Waits until the current connection was closed by the client.
    bool wait_for_disconnect(int timeout_ms = 5000) const;

private:
    void serve();
    void serve_connection(int fd);
    Action default_action(const nlohmann::json& request);

    std::string m_path;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed_connections{0};
    mutable std::mutex m_mutex;
    std::map<std::string, Script> m_scripts;
    std::vector<nlohmann::json> m_requests;
    std::map<std::string, std::string> m_store;
    std::thread m_thread;
};

} // namespace kvstore_test
