#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "kvs_backend/kvs_backend_repository.h"
#include "listening_socket.h"
#include "peer_bytes.h"
#include "peer_places.h"

namespace persistency {

// What the daemon keeps for connections before and after their admission.
struct Admission_limits {
    // Connections read at once, each on a thread of its own, and one
    // process's share of them.
    std::size_t waiting = 32;
    std::size_t waiting_per_peer = 8;
    // Accepted connections that wait, unread, for one of those places.
    std::size_t queued = 64;
    std::size_t queued_per_peer = 32;
    // Admitted connections (a request-server thread and a database each).
    std::size_t admitted = 256;
    std::size_t admitted_per_peer = 32;
    // From the accept to the whole opening message; bytes that trickle in
    // do not move it.
    std::chrono::milliseconds opening_deadline{5000};
    std::uint32_t largest_opening_message = 64U * 1024U;
    // The text of the requests being read and served on one process's
    // admitted connections, in all; a request alone (at most the socket's
    // largest message) always fits.
    std::uint64_t request_bytes_per_peer = configuration_helper::JsonSocket::default_max_message_size;
};

// Admits new connections beside the accept loop, which it never holds up.
// Each connection waits for its opening message on a thread of its own, at
// most `waiting` at once and `waiting_per_peer` of one process; past that it
// is queued unread (queues bounded per process and in all, served to the
// process holding the fewest places first) or, with its queue full, closed.
// What follows the message (taking one of the admitted places, the checks
// and the opening of the database) runs for one connection at a time; a
// process holding its share of admitted places, or a daemon holding all,
// refuses the connection with "CannotCreateNewThread" and the reason. An
// admitted connection's requests share their process's budget of bytes.
class Admissions {
public:
    // Called with the connection, its opening message and its admitted
    // place, one call at a time; an exception out of it is logged.
    using Admit = std::function<void(Accepted_connection, const configuration_helper::JsonParser&,
                                     kvs_backend::Connection_lease)>;

    // `peer_gone` runs each time a process gives its last admitted place
    // back (on the thread of the connection that ended).
    Admissions(const Admission_limits& limits, Admit admit, std::function<void()> peer_gone = {});
    ~Admissions();

    Admissions(const Admissions&) = delete;
    Admissions& operator=(const Admissions&) = delete;

    // Never waits. After stop() the connection is closed.
    void start(Accepted_connection connection);
    // Ends the waits at once (their connections and the queued ones are
    // closed unadmitted) and returns when every admission has ended.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        std::thread thread;
        // Set while the connection waits for its message; the wait's owner
        // clears it before the socket can go.
        configuration_helper::JsonSocket* waiting = nullptr;
        bool done = false;
    };
    struct Queued {
        Accepted_connection connection;
        Clock::time_point deadline;
    };

    // Under `mutex`.
    void launch(Accepted_connection connection, Peer_places::Place place, Clock::time_point deadline);
    void serve_queue();
    void drop_expired(Clock::time_point now);
    void reap();

    void run(Job& job, Accepted_connection connection, Peer_places::Place place, Clock::time_point deadline);
    void admit_or_refuse(Accepted_connection connection, const configuration_helper::JsonParser& opening,
                         const Peer& peer);

    const Admission_limits limits;
    const Admit admit;
    Peer_places waiting;
    Peer_places admitted;
    Peer_bytes request_bytes;
    std::mutex mutex;
    std::list<Job> jobs;
    std::map<Peer, std::deque<Queued>> queued;
    std::size_t queued_count = 0;
    bool stopping = false;
    // One admission after the message at a time.
    std::mutex admit_mutex;
};

} // namespace persistency
