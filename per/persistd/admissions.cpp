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

// Kinds of failure logged once per process (Peer_places::first_refusal):
// of the waiting places, and of the admitted ones, where a client's
// failures (kvs_backend::Client_failure) follow the admission's own.
constexpr unsigned not_an_opening = 1;
constexpr unsigned first_client_failure = 1;
static_assert(first_client_failure + static_cast<unsigned>(kvs_backend::Client_failure::refused_opening) < 32,
              "every kind has a bit of its own");

// An admitted connection's place, which also answers for the failures of
// its process from the table that tells of its refusals.
class Admitted_lease : public kvs_backend::Client_lease {
public:
    Admitted_lease(Peer_places::Place place_, Peer_places& reports_) : place(std::move(place_)), reports(reports_) {}

    bool first_failure(kvs_backend::Client_failure kind) noexcept override
    {
        try {
            return reports.first_refusal(place.peer(), first_client_failure + static_cast<unsigned>(kind));
        } catch (...) {
            return true;
        }
    }

private:
    Peer_places::Place place;
    Peer_places& reports;
};

Peer peer_of(const Accepted_connection& connection) { return Peer{connection.peer_uid, connection.peer_pid}; }

std::string name_of(const Peer& peer)
{
    return "process " + std::to_string(peer.pid) + " of user " + std::to_string(peer.uid);
}

unsigned short milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<unsigned short>(std::clamp<long long>(left, 0, 65535));
}

} // namespace

Admissions::Admissions(const Admission_limits& limits_, Admit admit_, std::function<void()> peer_gone)
    : limits(limits_), admit(std::move(admit_)), waiting(limits.waiting, limits.waiting_per_peer),
      admitted(limits.admitted, limits.admitted_per_peer, std::move(peer_gone)),
      request_bytes(limits.request_bytes_per_peer)
{
}

Admissions::~Admissions() { stop(); }

void Admissions::start(Accepted_connection connection)
{
    const auto now = Clock::now();
    const Peer peer = peer_of(connection);
    const std::lock_guard guard(mutex);
    reap();
    if (stopping) {
        return;
    }
    drop_expired(now);
    const auto deadline = now + limits.opening_deadline;
    // Behind the process's own queued connections, never before them.
    if (queued.count(peer) == 0) {
        if (auto place = waiting.take(peer)) {
            launch(std::move(connection), std::move(*place), deadline);
            return;
        }
    }
    auto& line = queued[peer];
    if (queued_count < limits.queued && line.size() < limits.queued_per_peer) {
        line.push_back(Queued{std::move(connection), deadline});
        ++queued_count;
        return;
    }
    if (line.empty()) {
        queued.erase(peer);
    }
    if (waiting.first_refusal(peer)) {
        configuration_helper::get_logger().LogWarn()
            << "Too many connections of " << name_of(peer) << " wait for admission. Closing its further ones.";
    }
}

void Admissions::launch(Accepted_connection connection, Peer_places::Place place, Clock::time_point deadline)
{
    Job& job = jobs.emplace_back();
    job.waiting = connection.socket.get();
    try {
        job.thread = std::thread([this, &job, taken = std::move(connection), held = std::move(place),
                                  deadline]() mutable { run(job, std::move(taken), std::move(held), deadline); });
    } catch (const std::system_error& error) {
        // No thread to spare: the connection is closed and its place given
        // back with the lambda that held them.
        jobs.pop_back();
        configuration_helper::get_logger().LogWarn() << "Admissions: no thread for a connection: " << error.what();
    }
}

void Admissions::drop_expired(Clock::time_point now)
{
    for (auto line = queued.begin(); line != queued.end();) {
        auto& waiting_line = line->second;
        while (!waiting_line.empty() && waiting_line.front().deadline <= now) {
            waiting_line.pop_front();
            --queued_count;
        }
        line = waiting_line.empty() ? queued.erase(line) : std::next(line);
    }
}

void Admissions::serve_queue()
{
    drop_expired(Clock::now());
    while (!stopping && queued_count != 0) {
        // The process that holds the fewest places goes first.
        auto chosen = queued.end();
        std::size_t fewest = 0;
        for (auto line = queued.begin(); line != queued.end(); ++line) {
            const std::size_t held = waiting.held(line->first);
            if (held < limits.waiting_per_peer && (chosen == queued.end() || held < fewest)) {
                chosen = line;
                fewest = held;
            }
        }
        if (chosen == queued.end()) {
            return;
        }
        auto place = waiting.take(chosen->first);
        if (!place) {
            return;
        }
        Queued next = std::move(chosen->second.front());
        chosen->second.pop_front();
        --queued_count;
        if (chosen->second.empty()) {
            queued.erase(chosen);
        }
        launch(std::move(next.connection), std::move(*place), next.deadline);
    }
}

void Admissions::run(Job& job, Accepted_connection connection, Peer_places::Place place, Clock::time_point deadline)
{
    auto& logger = configuration_helper::get_logger();
    const Peer peer = peer_of(connection);
    try {
        auto& socket = *connection.socket;
        socket.set_max_message_size(limits.largest_opening_message);
        // What is not an opening is logged once per process below, without
        // the peer's text.
        socket.set_invalid_text_logged(false);
        const unsigned short left = milliseconds_until(deadline);
        const configuration_helper::JsonParser opening =
            left == 0 ? configuration_helper::JsonParser(std::string()) : socket.recv_message_with_timeout(left);
        socket.set_max_message_size(configuration_helper::JsonSocket::default_max_message_size);
        bool admitting = false;
        {
            const std::lock_guard guard(mutex);
            job.waiting = nullptr;
            admitting = !stopping;
        }
        if (admitting) {
            admit_or_refuse(std::move(connection), opening, peer);
        }
    } catch (const std::exception& error) {
        // Whatever one client sends must not end the service for the others.
        logger.LogWarn() << "caught exception: " << error.what();
    } catch (...) {
        logger.LogWarn() << "caught exception: unknown";
    }
    {
        const std::lock_guard guard(mutex);
        job.waiting = nullptr;
    }
    // What was not handed over is closed before the place is given back, so
    // that the bound also covers the descriptors.
    connection = Accepted_connection{};
    const std::lock_guard guard(mutex);
    job.done = true;
    { const auto given_back = std::move(place); }
    serve_queue();
}

void Admissions::admit_or_refuse(Accepted_connection connection, const configuration_helper::JsonParser& opening,
                                 const Peer& peer)
{
    if (opening.get_enum(word::type) != word::kvs) {
        // Nothing that came in time was an opening: dropped without a reply,
        // and without a place. A process whose connections keep doing so
        // (silent, trickling) is logged once, not per connection.
        if (waiting.first_refusal(peer, not_an_opening)) {
            configuration_helper::get_logger().LogWarn() << "Invalid connection attempt.";
        }
        return;
    }
    auto place = admitted.take(peer);
    if (!place) {
        const std::string reason = "too many connections: at most " + std::to_string(limits.admitted_per_peer) +
            " of one process, " + std::to_string(limits.admitted) + " in all";
        if (admitted.first_refusal(peer)) {
            configuration_helper::get_logger().LogWarn()
                << "Refusing a connection of " << name_of(peer) << ": " << reason;
        }
        try {
            connection.socket->send(
                kvs_backend::Kvs_backend_repository::get_nok_message(word::cannot_create_new_thread, reason));
        } catch (const std::exception&) {
            // The peer is gone or does not read: closed either way.
        }
        return;
    }
    connection.socket->set_receive_budget(request_bytes.budget_of(peer));
    kvs_backend::Connection_lease lease = std::make_shared<Admitted_lease>(std::move(*place), admitted);
    const std::lock_guard guard(admit_mutex);
    admit(std::move(connection), opening, std::move(lease));
}

void Admissions::reap()
{
    for (auto job = jobs.begin(); job != jobs.end();) {
        if (job->done) {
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
        queued.clear();
        queued_count = 0;
        ending.splice(ending.end(), jobs);
    }
    for (auto& job : ending) {
        job.thread.join();
    }
}

} // namespace persistency
