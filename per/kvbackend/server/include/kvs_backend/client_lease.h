#pragma once

#include <functional>
#include <memory>

namespace kvs_backend {

// Failures of a client that the daemon logs once per client, not once per
// message or attempt, so that a client repeating them cannot fill the log.
enum class Client_failure : unsigned {
    // A request that is not JSON.
    invalid_request,
    // A request's key: none, not hexadecimal, not one to store.
    missing_key,
    unreadable_key,
    unstorable_key,
    unsupported_command,
    // A change asked of a read-only database.
    read_only_refusal,
    // A request its handler could not carry out.
    failed_request,
    // Replies left unread past their deadline: the connection ended.
    unread_replies,
    // An opening whose application id or port name is empty or cannot name a
    // file.
    unusable_names,
    pair_in_use,
    user_mismatch,
    no_write_limits,
    unusable_cache_settings,
    // The database file cannot be found or made.
    database_refused,
    // Whatever else ended an opening.
    refused_opening,
};

// What the daemon keeps for a connection while it lives (its place among
// the admitted ones), released last once all else of the connection has
// gone. It knows the client behind the connection, whose failures are
// remembered across all of the client's connections.
class Client_lease {
public:
    virtual ~Client_lease() = default;
    // True for the client's first failure of this kind. Any thread.
    virtual bool first_failure(Client_failure kind) noexcept = 0;
    // A whole request came (true) and was answered (false), on the
    // connection's own thread: while it is served the connection is in use,
    // between requests it is idle since its last answer. False when the
    // connection was given to another client just before: the request is
    // not carried out, the connection ends.
    virtual bool serving(bool /*busy*/) noexcept { return true; }
    // The answer of the request being served waits for the client to take
    // it (its queue is full), on the connection's own thread: the request
    // is carried out, so from here on the connection may be ended to give
    // its place to another client, as between requests. A client that
    // leaves its replies unread would otherwise keep its connection in use
    // for a whole reply deadline, and again on a new connection after it.
    virtual void reply_waits() noexcept {}
    // How the daemon may end the connection to give its place to another
    // client: the connection is shut down, its thread ends it as on a
    // client's hang-up. Safe on any thread, also once the connection went.
    virtual void on_close(std::function<void()> /*close*/) {}
    // How the daemon may ask whether the connection has ended, or its client
    // hung up, while its place is still held (its thread has not run out
    // yet): a newcomer of the same client then waits for the place instead
    // of being refused. Safe on any thread, never waits, true once the
    // connection went.
    virtual void on_end_check(std::function<bool()> /*ended*/) {}

protected:
    Client_lease() = default;
    Client_lease(const Client_lease&) = default;
    Client_lease& operator=(const Client_lease&) = default;
};

using Connection_lease = std::shared_ptr<Client_lease>;

// Whether a failure of the client behind `lease` is to be logged: the first
// of its kind, and every one of a connection without a lease.
inline bool first_failure(const Connection_lease& lease, Client_failure kind) noexcept
{
    return !lease || lease->first_failure(kind);
}

} // namespace kvs_backend
