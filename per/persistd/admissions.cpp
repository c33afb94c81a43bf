#include "admissions.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "ara/log/logger.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"

namespace persistency {

namespace {

using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;
using oz::plk::peers::Peer;
using oz::plk::peers::Place;
using oz::plk::peers::Refusal;

// Kinds of failure logged once per process (Peer_table::first_failure) of
// the connections' table: the admission's own, then a client's
// (kvs_backend::Client_failure).
constexpr unsigned not_an_opening = 0;
constexpr unsigned first_client_failure = 1;
// A connection of the process was closed for a newcomer (by either table).
constexpr unsigned handed_over_kind = 31;
static_assert(first_client_failure + static_cast<unsigned>(kvs_backend::Client_failure::refused_opening) <
                  handed_over_kind,
              "every kind has a bit of its own");

// An admitted connection's place, which also answers for the failures of
// its process, knows when a request is being served (then it is never
// handed over) and how to end the connection when it is.
class Admitted_lease : public kvs_backend::Client_lease {
public:
    Admitted_lease(Place place_, std::unique_ptr<Admitted_places::Watch> watch_)
        : watch(std::move(watch_)), place(std::move(place_))
    {}

    bool first_failure(kvs_backend::Client_failure kind) noexcept override
    {
        try {
            return place.first_failure(first_client_failure + static_cast<unsigned>(kind));
        } catch (...) {
            return true;
        }
    }

    bool serving(bool busy) noexcept override
    {
        // Touched at both ends: the idle time counts from the last answer.
        place.touch();
        place.set_in_use(busy);
        // Marked in use before it looks: a hand-over chosen meanwhile either
        // saw it in use or is seen here.
        return !place.evicted();
    }

    // Carried out, its answer waiting on the client alone: it may be
    // handed over now, and its send then fails at once.
    void reply_waits() noexcept override { place.set_in_use(false); }

    void on_close(std::function<void()> close) override { place.on_evict(std::move(close)); }

    void on_end_check(std::function<bool()> ended) override
    {
        // Also the place's probe: a connection of a killed process whose
        // request its thread has not read yet gives its room to the user's
        // next process at once. Asked under `Admissions::mutex` by a take:
        // it holds the socket weakly, and looks without waiting or locking.
        place.set_probe(ended);
        watch->on_check(std::move(ended));
    }

private:
    // Declared first, so that it goes once the place has been given back.
    const std::unique_ptr<Admitted_places::Watch> watch;
    Place place;
};

Peer peer_of(const Accepted_connection& connection) { return Peer{connection.peer_uid, connection.peer_pid}; }

oz::plk::peers::Limits connection_limits(const Admission_limits& limits)
{
    return {.total = limits.connections,
            .per_user = limits.connections_per_user,
            .per_process = limits.connections_per_process,
            .remembered = limits.remembered};
}

// Refusals of readers are not told (the connections' table tells those of
// the client), so no process is remembered without one.
oz::plk::peers::Limits reader_limits(const Admission_limits& limits)
{
    return {.total = limits.readers,
            .per_user = limits.readers_per_user,
            .per_process = limits.readers_per_process,
            .remembered = 0};
}

unsigned short milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<unsigned short>(std::clamp<long long>(left, 0, 65535));
}

void run_all(std::vector<std::function<void()>>& closers)
{
    for (auto& close : closers) {
        try {
            close();
        } catch (const std::exception& error) {
            configuration_helper::get_logger().LogWarn() << "Admissions: closing a connection failed: " << error.what();
        }
    }
    closers.clear();
}

} // namespace

Admissions::Admissions(const Admission_limits& limits_, Admit admit_, std::function<void(const Peer&)> peer_gone)
    : limits(limits_), admit(std::move(admit_)), connections(connection_limits(limits), std::move(peer_gone)),
      readers(reader_limits(limits)),
      request_bytes(limits.request_bytes_per_process, limits.request_bytes_per_user, limits.small_request_bytes)
{}

Admissions::~Admissions() { stop(); }

std::size_t Admissions::awaiting_places() const { return admitted.waiting(); }

std::size_t Admissions::threads()
{
    const std::lock_guard guard(mutex);
    return static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), [](const Job& job) { return !job.done; }));
}

void Admissions::start(Accepted_connection connection)
{
    const auto now = Clock::now();
    const Peer peer = peer_of(connection);
    Closers closers;
    {
        const std::lock_guard guard(mutex);
        reap();
        if (stopping) {
            return;
        }
        drop_gone(now);
        const std::uint64_t id = ++last_id;
        Reading reading{std::move(connection), now + limits.opening_deadline, {}, {}};
        auto taken = connections.take(peer);
        handed_over(taken, connections, peer, closers);
        if (taken) {
            reading.place = std::move(*taken.place);
            reading.place.on_evict(closer_of(id));
            // Behind the process's own queued connections, never before them.
            std::optional<oz::plk::peers::Admission> reader;
            if (queued.count(peer) == 0) {
                reader = readers.take(peer);
                handed_over(*reader, readers, peer, closers);
            }
            if (reader && *reader) {
                reading.reader = std::move(*reader->place);
                reading.reader.on_evict(closer_of(id));
                launch(id, std::move(reading));
            } else {
                queued[peer].push_back(
                    Queued{id, std::move(reading.connection), reading.deadline, std::move(reading.place)});
            }
        } else {
            refused(taken, peer);
            // Read only to be answered, and only by a reader that is free:
            // it takes none over from another client.
            auto reader = readers.take(peer, oz::plk::peers::Room::free_only);
            if (reader) {
                reading.reader = std::move(*reader.place);
                reading.reader.on_evict(closer_of(id));
                launch(id, std::move(reading));
            }
            // Otherwise closed unread as `reading` goes.
        }
    }
    run_all(closers);
}

void Admissions::handed_over(oz::plk::peers::Admission& taken, const oz::plk::peers::Peer_table& table,
                             const Peer& newcomer, Closers& closers)
{
    if (!taken.evict) {
        return;
    }
    auto& logger = configuration_helper::get_logger();
    // Once per process whose connections are taken, whichever table took
    // them: processes of one user that churn take places from one another
    // again and again.
    if (connections.first_failure(*taken.evicted, handed_over_kind)) {
        logger.LogWarn() << "Closing the longest-idle connection of peer " << taken.evicted->text()
                         << " for a connection of peer " << newcomer.text() << ": "
                         << oz::plk::peers::describe_hand_over(taken, newcomer, table.limits());
    } else {
        logger.LogDebug() << "Closing the longest-idle connection of peer " << taken.evicted->text()
                          << " for a connection of peer " << newcomer.text();
    }
    closers.push_back(std::move(taken.evict));
}

void Admissions::refused(const oz::plk::peers::Admission& taken, const Peer& peer)
{
    auto& logger = configuration_helper::get_logger();
    const std::string reason = oz::plk::peers::describe(taken.refusal, peer, connections.limits());
    if (taken.first) {
        logger.LogWarn() << "Too many connections of peer " << peer.text() << ": " << reason
                         << ". Its further ones are refused" << oz::plk::peers::further_failures_note(peer);
    } else {
        logger.LogDebug() << "Refusing a connection of peer " << peer.text() << ": " << reason;
    }
}

std::function<void()> Admissions::closer_of(std::uint64_t id)
{
    return [this, id] { close_unadmitted(id); };
}

void Admissions::close_unadmitted(std::uint64_t id)
{
    // Closed and given back outside the lock.
    std::optional<Queued> dropped;
    const std::lock_guard guard(mutex);
    for (auto line = queued.begin(); line != queued.end(); ++line) {
        auto& waiting_line = line->second;
        const auto found =
            std::find_if(waiting_line.begin(), waiting_line.end(), [id](const Queued& q) { return q.id == id; });
        if (found != waiting_line.end()) {
            dropped.emplace(std::move(*found));
            waiting_line.erase(found);
            if (waiting_line.empty()) {
                queued.erase(line);
            }
            return;
        }
    }
    for (auto& job : jobs) {
        if (job.id == id && job.waiting != nullptr) {
            try {
                job.waiting->shutdown();
            } catch (const std::exception&) {
                // The peer went already: its wait ends on its own.
            }
            return;
        }
    }
    // Being admitted: its admission sees that it was handed over.
}

void Admissions::launch(std::uint64_t id, Reading reading)
{
    Job& job = jobs.emplace_back();
    job.id = id;
    job.waiting = reading.connection.socket.get();
    try {
        job.thread = std::thread([this, &job, taken = std::move(reading)]() mutable { run(job, std::move(taken)); });
    } catch (const std::system_error& error) {
        // No thread to spare: the connection is closed and its places given
        // back with the lambda that held them.
        jobs.pop_back();
        configuration_helper::get_logger().LogWarn() << "Admissions: no thread for a connection: " << error.what();
    }
}

void Admissions::drop_gone(Clock::time_point now)
{
    // Closed as they go: each one's place is given back with it.
    for (auto line = queued.begin(); line != queued.end();) {
        auto& waiting_line = line->second;
        std::erase_if(waiting_line, [now](const Queued& q) { return q.deadline <= now || has_hung_up(q.connection); });
        line = waiting_line.empty() ? queued.erase(line) : std::next(line);
    }
}

void Admissions::serve_queue(Closers& closers)
{
    drop_gone(Clock::now());
    while (!stopping && !queued.empty()) {
        // The process that reads the fewest goes first; one at its share
        // waits for its own. Past its user's share, or with all readers
        // taken, the table may hand a reader over to it (or refuse it: then
        // the next one is asked).
        std::vector<std::pair<std::size_t, decltype(queued)::iterator>> lines;
        for (auto line = queued.begin(); line != queued.end(); ++line) {
            const std::size_t held = readers.held(line->first);
            if (held < limits.readers_per_process) {
                lines.emplace_back(held, line);
            }
        }
        std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto chosen = queued.end();
        std::optional<oz::plk::peers::Admission> reader;
        for (const auto& [held, line] : lines) {
            reader = readers.take(line->first);
            if (*reader) {
                chosen = line;
                break;
            }
        }
        if (chosen == queued.end()) {
            return;
        }
        const Peer peer = chosen->first;
        handed_over(*reader, readers, peer, closers);
        Queued next = std::move(chosen->second.front());
        chosen->second.pop_front();
        if (chosen->second.empty()) {
            queued.erase(chosen);
        }
        Reading reading{std::move(next.connection), next.deadline, std::move(next.place), std::move(*reader->place)};
        reading.reader.on_evict(closer_of(next.id));
        launch(next.id, std::move(reading));
    }
}

void Admissions::run(Job& job, Reading reading)
{
    auto& logger = configuration_helper::get_logger();
    try {
        auto& socket = *reading.connection.socket;
        socket.set_max_message_size(limits.largest_opening_message);
        // What is not an opening is logged once per process below, without
        // the peer's text.
        socket.set_invalid_text_logged(false);
        const unsigned short left = milliseconds_until(reading.deadline);
        const configuration_helper::JsonParser opening =
            left == 0 ? configuration_helper::JsonParser(std::string()) : socket.recv_message_with_timeout(left);
        socket.set_max_message_size(configuration_helper::JsonSocket::default_max_message_size);
        bool admitting = false;
        {
            const std::lock_guard guard(mutex);
            admitting = !stopping;
        }
        if (admitting) {
            admit_or_refuse(job, reading, opening);
        }
    } catch (const std::exception& error) {
        // Whatever one client sends must not end the service for the others.
        logger.LogWarn() << "caught exception: " << error.what();
    } catch (...) {
        logger.LogWarn() << "caught exception: unknown";
    }
    Closers closers;
    {
        const std::lock_guard guard(mutex);
        job.waiting = nullptr;
    }
    // What was not handed over is closed before its places are given back,
    // so that the bounds also cover the descriptors.
    reading.connection = Accepted_connection{};
    {
        const std::lock_guard guard(mutex);
        reading.place.release();
        reading.reader.release();
        serve_queue(closers);
    }
    run_all(closers);
    // Last: from here on the accept loop may join this thread.
    const std::lock_guard guard(mutex);
    job.done = true;
}

std::string Admissions::refusal_text(Refusal refusal, const Peer& peer) const
{
    return "too many connections: at most " + std::to_string(limits.connections_per_process) + " of one process, " +
        std::to_string(limits.connections_per_user) + " of one user, " + std::to_string(limits.connections) +
        " in all; " + oz::plk::peers::describe(refusal, peer, connections.limits());
}

void Admissions::admit_or_refuse(Job& job, Reading& reading, const configuration_helper::JsonParser& opening)
{
    auto& logger = configuration_helper::get_logger();
    const Peer peer = peer_of(reading.connection);
    if ((reading.place && reading.place.evicted()) || reading.reader.evicted()) {
        // Handed to another client while it waited: closed, as was told.
        return;
    }
    if (opening.get_enum(word::type) != word::kvs) {
        // Nothing that came in time was an opening: dropped without a reply.
        // A process whose connections keep doing so (silent, trickling) is
        // logged once, not per connection.
        if (connections.first_failure(peer, not_an_opening)) {
            logger.LogWarn() << "Invalid connection attempt.";
        }
        return;
    }
    if (!reading.place) {
        // Refused at its accept; room may have come since. A connection of
        // its own process that has ended gives its place back once its
        // thread has run out: waited for, within a bound, rather than be
        // refused for a connection that is gone.
        const auto until = Clock::now() + limits.ended_place_wait;
        const auto newcomer_went = [&] { return has_hung_up(reading.connection); };
        std::uint64_t since = admitted.given_back();
        auto again = connections.take(peer);
        while (!again && Clock::now() < until && admitted.wait_for_one_gone(peer, since, until, newcomer_went)) {
            since = admitted.given_back();
            again = connections.take(peer);
        }
        if (!again) {
            refused(again, peer);
            try {
                reading.connection.socket->send(kvs_backend::Kvs_backend_repository::get_nok_message(
                    word::cannot_create_new_thread, refusal_text(again.refusal, peer)));
            } catch (const std::exception&) {
                // The peer is gone or does not read: closed either way.
            }
            return;
        }
        Closers closers;
        handed_over(again, connections, peer, closers);
        run_all(closers);
        reading.place = std::move(*again.place);
        reading.place.on_evict(closer_of(job.id));
    }
    // Admitted from here on: handed over only once its request server says
    // how to end it, and never while it serves a request. Its reader is not
    // taken from it either: the admission is short, and its thread counts
    // among the readers until it ends. A hand-over chosen before this is
    // seen below.
    reading.place.on_evict({});
    reading.reader.on_evict({});
    {
        // A client that went while it waited is not admitted: after a burst
        // of openings it would only make files and threads for nobody.
        const std::lock_guard guard(mutex);
        if (stopping || reading.place.evicted() || reading.reader.evicted() || has_hung_up(reading.connection)) {
            return;
        }
        // The socket goes to the repository, which may end it on another
        // thread.
        job.waiting = nullptr;
    }
    reading.connection.socket->set_receive_budget(request_bytes.budget_of(peer));
    reading.connection.socket->set_text_deadline(limits.request_text_deadline);
    reading.connection.socket->set_send_deadline(limits.reply_deadline);
    kvs_backend::Connection_lease lease =
        std::make_shared<Admitted_lease>(std::move(reading.place), admitted.watch(peer));
    admit(std::move(reading.connection), opening, std::move(lease));
}

void Admissions::reap()
{
    for (auto job = jobs.begin(); job != jobs.end();) {
        if (job->done) {
            // Done is the thread's last step under the lock: the join waits
            // only for its return.
            job->thread.join();
            job = jobs.erase(job);
        } else {
            ++job;
        }
    }
}

void Admissions::stop()
{
    std::list<Job> ending;
    std::map<Peer, std::deque<Queued>> dropped;
    admitted.stop();
    {
        const std::lock_guard guard(mutex);
        stopping = true;
        for (auto& job : jobs) {
            if (job.waiting != nullptr) {
                try {
                    job.waiting->shutdown();
                } catch (const std::exception&) {
                    // The peer went already: its wait ends on its own.
                }
            }
        }
        dropped.swap(queued);
        ending.splice(ending.end(), jobs);
    }
    dropped.clear();
    // Each ends at once (its read was shut down, and one that has read
    // admits nothing once stopping is set), or once the admission it is in
    // has opened its database and started its request server; none of them
    // waits for this thread or a lock it holds.
    for (auto& job : ending) {
        job.thread.join();
    }
}

} // namespace persistency
