#pragma once

// Misbehaving local processes against a server's socket, for the attack
// tables of every daemon: `testing/hostile_peer.py` run as a child process.
// The test states the attack (how many connections, what each sends, whether
// it reads, how many processes of which users make it); the peer holds it
// until the object goes, and tells on request how many of its connections
// are open, were refused or were closed by the server (summed over its
// processes).
//
// Users: many processes of one user (`processes = 20`, `users = {one}`),
// several users at once (`users` with several, the processes given to
// them in turn), each user's processes in `groups` (a socket's group); the
// peer starts as root and drops to them after it started, so they need not
// read its script (a checkout under /root), and free uids (`free_user_ids`)
// need no account. The well-behaved client of another user is the test
// itself (root), or a second peer with another user. Every server's table
// also has rows of the client's own user: the peer's processes run as the
// test (`users` empty; `made_by(attack, n, {})` for several), holding all
// one process may or all its user may, and the test is that user's next
// process, which must be served.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <sys/types.h>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/wait.h"

namespace nx::testing {

struct Hostile_attack {
    // unix:/path, abstract:name or tcp:host:port; unixgram:/path for a UNIX
    // datagram socket (each connection a socket connected to it, each
    // message one datagram, no trickle).
    std::string target{};
    int connections = 1;
    // What each connection sends once connected, with Python escapes; "{i}"
    // becomes the connection's number, "{pid}" the peer's process id, "{n}"
    // the message's number within its connection as 8 decimal digits (each
    // repetition differs, its length stays the same).
    std::string send{};
    // Sent once per connection when the server's first answer has come (a
    // websocket's frames after its 101), with the same escapes; until then
    // the connection reads, also when `read` is false.
    std::string then{};
    // Sent this many times per connection; 0: again and again while the
    // socket takes it.
    int repeat = 1;
    // Seconds between single bytes; 0 sends at once.
    double trickle_seconds = 0;
    // Never read the server's answers (a small receive buffer, so they back up).
    bool read = true;
    // Open a new connection for each one the server closes or refuses.
    bool reopen = false;
    // Each connection closes itself once its messages are out (at once when
    // `send` is empty) and a new one takes its place, again and again:
    // processes that connect and go. Not with repeat 0, trickle or
    // unfinished.
    bool churn = false;
    // Each message preceded by its length, counted after "{i}" and "{pid}"
    // are put in (so identities of any length frame right): "u8", "u16le",
    // "u16be", "u32le", "u32be", "u64le" or "u64be"; empty: none.
    std::string frame{};
    // Above 0: after its messages, each connection begins one more (framed
    // as `frame` says) announcing this many bytes and sends all but the
    // last, so the server waits for the rest of a request for as long as
    // the peer stays. Needs `frame`; not with repeat 0, trickle or unixgram.
    long long unfinished = 0;
    // This many processes each make the whole attack (`connections` each).
    int processes = 1;
    // The processes run as these users in turn, with these supplementary
    // groups; empty: as the test. Needs root (`cannot_run_as_other_users`).
    struct User {
        uid_t uid = 0;
        gid_t gid = 0;
    };
    std::vector<User> users{};
    std::vector<gid_t> groups{};
    // Run the peer behind this command (e.g. setpriv to another user).
    std::vector<std::string> prefix{};
    // The interpreter; empty: python3 on PATH. A peer run as another user
    // needs one that user may run (the system's /usr/bin/python3).
    std::string python{};
};

struct Hostile_figures {
    int open = 0;
    int refused = 0;
    int closed = 0;
    long long sent = 0;
    long long received = 0;
    // Connections that closed themselves (`churn`).
    int churned = 0;
};

class Hostile_peer {
public:
    explicit Hostile_peer(Hostile_attack attack);
    ~Hostile_peer();
    Hostile_peer(const Hostile_peer&) = delete;
    Hostile_peer& operator=(const Hostile_peer&) = delete;

    // Empty once every connection was tried and sent its first message;
    // otherwise what went wrong (the peer ended, or the time ran out).
    std::string wait_ready(std::chrono::milliseconds timeout = default_timeout);
    // The figures now; nullopt when the peer does not answer in time.
    std::optional<Hostile_figures> figures(std::chrono::milliseconds timeout = default_timeout);
    // Waits until `condition` holds for the figures (asked again every 20 ms).
    template <typename Condition>
    bool wait_for(Condition&& condition, std::chrono::milliseconds timeout = default_timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto now = figures(timeout);
            if (now && condition(*now)) {
                return true;
            }
            if (!now || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Ends the attack: every connection of the peer closes.
    void stop();
    pid_t pid() const;

private:
    std::unique_ptr<Child_process> m_child;
    int m_asked = 0;
};

// Bytes as Hostile_attack's `send` and `then` take them: "\\xNN" each, so
// that any bytes (a binary frame, a backslash) arrive as they are; "{i}",
// "{pid}" and "{n}" among them are still put in.
std::string escaped(std::string_view bytes);

// The figures of a line "ready ..." or "status ..." of the peer.
std::optional<Hostile_figures> parse_hostile_figures(const std::string& line);

// `count` user ids from `first` on that no account of this machine has, so
// that processes run as them are no one else's; each one's own number is
// also its group's.
std::vector<Hostile_attack::User> free_user_ids(std::size_t count, uid_t first = 61000);
// `attack`, made by `processes` processes given to `users` in turn.
Hostile_attack made_by(Hostile_attack attack, int processes, std::vector<Hostile_attack::User> users);
// Empty when the hostile peer may run as other users (root); otherwise what
// is missing, for NX_SKIP_IF_MISSING.
std::string cannot_run_as_other_users();

// What a process holds now, from /proc; nullopt once it has gone.
struct Process_usage {
    long long rss_kib = 0;
    int threads = 0;
    int descriptors = 0;
};
std::optional<Process_usage> process_usage(pid_t pid);

} // namespace nx::testing
