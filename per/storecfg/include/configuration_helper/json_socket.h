#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <sys/un.h>

#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/receive_budget.h"
#include "configuration_helper/socket.h"

namespace configuration_helper {

// Carries protocol messages over a UNIX stream socket. Frame: the text length
// as a 32-bit unsigned integer in host byte order, then the text.
//
// The connected flag says whether the connection is still usable: once it
// drops, send raises and the receives return an invalid parser at once. It
// is atomic so that another thread may shut the connection down while the
// owner blocks in a receive.
class JsonSocket {
public:
    // Largest message text a receiver accepts by default (64 MiB). A peer
    // announcing a longer text is treated as a broken connection instead of
    // making this process allocate whatever the peer asks for.
    static constexpr std::uint32_t default_max_message_size = 64U * 1024U * 1024U;

    // A new UNIX stream socket.
    JsonSocket();
    explicit JsonSocket(std::unique_ptr<Socket>&& socket);
    JsonSocket(JsonSocket&& other) noexcept;
    JsonSocket& operator=(JsonSocket&&) = delete;
    JsonSocket(const JsonSocket&) = delete;
    JsonSocket& operator=(const JsonSocket&) = delete;
    ~JsonSocket();

    // How long connect waits while the listener's queue is full (a daemon
    // that accepts no more, or one whose queue a peer keeps full).
    static constexpr std::chrono::milliseconds default_connect_timeout{5000};

    // Raises std::system_error when the connection is refused, or (EAGAIN)
    // when the listener's queue stays full for `timeout`.
    bool connect(const std::string& path, std::chrono::milliseconds timeout = default_connect_timeout);
    // Retries every 100 ms until connected or `timeout_s` seconds passed;
    // no attempt waits longer than the time left. With `pause`, that waits
    // between the attempts (false: give up at once) and no attempt waits
    // longer than the pause, so that another thread can end the tries.
    using Pause = std::function<bool(std::chrono::milliseconds)>;
    bool try_connect(const std::string& path, const unsigned int& timeout_s, const Pause& pause = {});
    void bind(sockaddr_un& address) const;
    bool listen(int backlog);
    // Empty when interrupted or when the listening socket was shut down.
    std::unique_ptr<JsonSocket> accept();

    void send(const JsonGenerator& message);
    // With a receive budget, waits after the length for room for the text
    // (until the connection is shut down, or the peer went before the text
    // could come whole); the message holds its share until the next recv
    // or the socket's end. With a text deadline, the text is read within it
    // once there is room, or the connection is finished.
    JsonParser recv();
    // Length and text share one deadline of `timeout_ms`.
    JsonParser recv_message_with_timeout(unsigned short timeout_ms);

    void shutdown();
    bool connected() const;
    // Whether the peer has closed, or shut its sending side: nothing more
    // can come from it. Never waits; any thread, while the socket lives.
    bool peer_hung_up() const noexcept;

    // Bound on the length of a received message text.
    void set_max_message_size(std::uint32_t size) noexcept { m_max_message_size = size; }
    std::uint32_t max_message_size() const noexcept { return m_max_message_size; }

    // What the messages taken by recv() share with other connections' (set
    // before another thread may shut the socket down).
    void set_receive_budget(std::shared_ptr<Receive_budget> budget) noexcept;
    // How long recv() waits for a message's text once its length came and
    // there is room for it; bytes that trickle in do not move it, and the
    // time before the length (a connection idle between messages) does not
    // count. A peer sends a message at once, so only one that holds back a
    // text it announced meets it: its share of the budget is not held for
    // ever. 0 (the default): no deadline.
    void set_text_deadline(std::chrono::milliseconds deadline) noexcept { m_text_deadline = deadline; }
    // How long send() may take to hand one whole message to the peer, and
    // as long again for each further `send_deadline_bytes` of it: a peer
    // that reads what it is sent takes it far sooner, so only one that
    // leaves it unread (its queue full) meets it. Then the connection is
    // finished (std::system_error ETIMEDOUT, the connected flag dropped)
    // instead of holding the sending thread for ever; bytes the peer takes
    // a few at a time do not move it. 0 (the default): no deadline.
    static constexpr std::uint64_t send_deadline_bytes = 16U * 1024U * 1024U;
    void set_send_deadline(std::chrono::milliseconds deadline) noexcept { m_send_deadline = deadline; }
    // Called on the sending thread, once per message, when a send with a
    // deadline must first wait for the peer to take what it was sent (its
    // queue is full): a server whose peer leaves its replies unread learns
    // that the reply now waits on the peer alone. Set before sending.
    void set_send_wait_hook(std::function<void()> hook) noexcept { m_send_wait_hook = std::move(hook); }
    // Whether a received text that is not JSON is logged with its text
    // (JsonParser); a server that logs its peers' failures once turns it off.
    void set_invalid_text_logged(bool logged) noexcept
    {
        m_invalid_text = logged ? JsonParser::Invalid_text::logged : JsonParser::Invalid_text::quiet;
    }

private:
    // Reads the 4-byte length; false (flag dropped) when the peer announces
    // more than the bound.
    bool accept_length(std::uint32_t length);
    void give_back_budget() noexcept;
    // Whether the text of `length` bytes can no longer come whole, or its
    // answer no longer go: the peer closed, or shut its sending side with
    // less than that unread. Never waits.
    bool peer_went(std::uint32_t length) const noexcept;

    std::unique_ptr<Socket> m_socket;
    std::atomic<bool> m_connected{true};
    std::uint32_t m_max_message_size = default_max_message_size;
    JsonParser::Invalid_text m_invalid_text = JsonParser::Invalid_text::logged;
    std::shared_ptr<Receive_budget> m_budget;
    // Taken from the budget for the last message received.
    std::uint32_t m_budget_held = 0;
    std::chrono::milliseconds m_text_deadline{0};
    std::chrono::milliseconds m_send_deadline{0};
    std::function<void()> m_send_wait_hook;
};

} // namespace configuration_helper
