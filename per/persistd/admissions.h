#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "admitted_places.h"
#include "kvs_backend/kvs_backend_repository.h"
#include "listening_socket.h"
#include "oz/plk/peers/peer_table.h"
#include "peer_bytes.h"

namespace persistency {

// What the daemon keeps for connections before and after their admission.
// Each table counts per process, per user (all its processes together) and
// in all.
struct Admission_limits {
    // Connections from their accept until they end: queued, read for their
    // opening or admitted (a request-server thread, a socket and a database
    // each). One application may open 64 storages at once, so a process may
    // hold its user's whole share (a quarter of all); another process of
    // that user then takes the longest-idle one of the process holding the
    // most (`oz::plk::peers`).
    std::size_t connections = 256;
    std::size_t connections_per_user = 64;
    std::size_t connections_per_process = 64;
    // Connections read for their opening at once, each on a thread of its
    // own; the others wait, unread, in their process's queue. An opening
    // takes milliseconds: a process reads half its user's share at once,
    // so that its user's next process finds readers free without any being
    // taken from it.
    std::size_t readers = 32;
    std::size_t readers_per_user = 8;
    std::size_t readers_per_process = 4;
    // From the accept to the whole opening message; bytes that trickle in
    // do not move it.
    std::chrono::milliseconds opening_deadline{5000};
    std::uint32_t largest_opening_message = 64U * 1024U;
    // The text of the requests being read and served on one process's
    // admitted connections, and on one user's, in all; a request alone (at
    // most the socket's largest message) always fits.
    std::uint64_t request_bytes_per_process = configuration_helper::JsonSocket::default_max_message_size;
    std::uint64_t request_bytes_per_user = 2ULL * configuration_helper::JsonSocket::default_max_message_size;
    // A request no larger than an opening always fits too, whatever its
    // process and user hold: processes that announce the largest requests
    // and hold their texts back, announcing again as each ends at its
    // deadline, would otherwise hold every ordinary request of their user's
    // other processes about a deadline each, for as long as they go on. It
    // costs at most this much per connection beyond the budgets.
    std::uint32_t small_request_bytes = largest_opening_message;
    // A request's text, once there is room for it, comes whole within this
    // or its connection ends: a client writes a request at once, so only
    // one that announces a length and holds back the text waits this long,
    // and it holds its share of the budget no longer at a time (it may
    // announce again at once: hence the room for small requests above).
    // Idle time between requests does not count.
    std::chrono::milliseconds request_text_deadline{5000};
    // A reply, taken whole by its client within this (and as long again for
    // each further 16 MiB of it), or the connection ends: a client reads
    // its reply at once, so only one that leaves its replies unread meets
    // it, and its connection holds its place no longer. While the reply
    // waits for its client the connection may also be handed over (its
    // request is carried out), so a process that leaves its replies unread
    // on a new connection after each one ended does not hold its user's
    // share.
    std::chrono::milliseconds reply_deadline{5000};
    // How long a connection refused its place waits for one that a
    // connection of its own process, ended already, gives back as its
    // thread runs out (milliseconds, unless it still serves a request).
    std::chrono::milliseconds ended_place_wait{2000};
    // Processes without connections whose told failures are remembered.
    std::size_t remembered = 256;
};

// Admits new connections beside the accept loop, which it never holds up.
//
// A connection takes one of the connections' places at its accept and holds
// it until it ends; the place becomes the admitted connection's lease. Past
// its process's or user's share, or with all taken and none to hand over, it
// is refused: its opening is read (if a reader is free for it) and answered
// "CannotCreateNewThread" with the reason, or it is closed unread. A user's
// full share hands the longest-idle place of that user's process holding
// the most to a newcomer process of that user, and a full table the
// longest-idle place of the user holding the most to a newcomer of a user
// under its share (both the rule of `oz::plk::peers`): a queued or still
// silent connection, or an admitted one between requests; never one whose
// request is being served.
//
// Each connection is read for its opening and admitted (the checks and the
// opening of the database) on a thread of its own that holds one of the
// readers, at most `readers` at once (with shares per process and user, and
// the same hand-over): a process's burst of openings is admitted a few at a
// time while another process or user is admitted beside it. The others wait
// unread, without a thread, in their process's queue, served to the process
// reading the fewest first; one handed over leaves the queue at once, one
// past its deadline or whose client hung up at the next accept or reader
// freed. So nothing waits for a turn: a connection has a thread only while
// it is read or admitted. An admitted
// connection's requests share their process's and user's budget of bytes.
class Admissions {
public:
    // Called with the connection, its opening message and its admitted
    // place, on the connection's reader thread (several at once, one per
    // reader); an exception out of it is logged.
    using Admit = std::function<void(Accepted_connection, const configuration_helper::JsonParser&,
                                     kvs_backend::Connection_lease)>;

    // `peer_gone` runs each time a process gives its last place back (on
    // the thread of the connection that ended).
    Admissions(const Admission_limits& limits, Admit admit,
               std::function<void(const oz::plk::peers::Peer&)> peer_gone = {});
    ~Admissions();

    Admissions(const Admissions&) = delete;
    Admissions& operator=(const Admissions&) = delete;

    // Never waits. After stop() the connection is closed.
    void start(Accepted_connection connection);
    // Ends the waits at once (their connections and the queued ones are
    // closed unadmitted) and returns when every admission has ended.
    void stop();

    // Threads of connections being read or admitted now.
    std::size_t threads();
    // Connections refused their place that wait now for one that a
    // connection of their process, ended already, gives back.
    std::size_t awaiting_places() const;

private:
    using Clock = std::chrono::steady_clock;
    using Place = oz::plk::peers::Place;
    using Peer = oz::plk::peers::Peer;
    // Closers of places handed over, run once outside `mutex`.
    using Closers = std::vector<std::function<void()>>;

    struct Job {
        std::uint64_t id = 0;
        std::thread thread;
        // Set from the start of the wait for its message until the socket
        // goes to the repository (or is closed); cleared by the job under
        // `mutex` before that.
        configuration_helper::JsonSocket* waiting = nullptr;
        bool done = false;
    };
    struct Queued {
        std::uint64_t id = 0;
        Accepted_connection connection;
        Clock::time_point deadline;
        Place place;
    };
    // What a reader thread holds of its connection.
    struct Reading {
        Accepted_connection connection;
        Clock::time_point deadline;
        // Empty when the connection was refused its place: read only to be
        // answered.
        Place place;
        Place reader;
    };

    // Under `mutex`.
    void launch(std::uint64_t id, Reading reading);
    void serve_queue(Closers& closers);
    // Closes the queued connections past their deadline or whose client
    // hung up (a look that never waits).
    void drop_gone(Clock::time_point now);
    void reap();
    void handed_over(oz::plk::peers::Admission& taken, const oz::plk::peers::Peer_table& table, const Peer& newcomer,
                     Closers& closers);
    // Tells of a refusal of the connections' table: in full once (see
    // `Admission::first`), the rest at debug level.
    void refused(const oz::plk::peers::Admission& taken, const Peer& peer);
    std::function<void()> closer_of(std::uint64_t id);

    // Not under `mutex`.
    void close_unadmitted(std::uint64_t id);
    void run(Job& job, Reading reading);
    void admit_or_refuse(Job& job, Reading& reading, const configuration_helper::JsonParser& opening);
    std::string refusal_text(oz::plk::peers::Refusal refusal, const Peer& peer) const;

    const Admission_limits limits;
    const Admit admit;
    oz::plk::peers::Peer_table connections;
    oz::plk::peers::Peer_table readers;
    Peer_bytes request_bytes;
    Admitted_places admitted;
    std::mutex mutex;
    std::list<Job> jobs;
    std::map<Peer, std::deque<Queued>> queued;
    std::uint64_t last_id = 0;
    bool stopping = false;
};

} // namespace persistency
