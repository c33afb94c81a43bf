#pragma once

// Processes that connect and go, against a server's socket, while a client
// of another user must be served: the churn row of every server's attack
// table, written once. Several processes of one user churn (each
// connection closes itself once its message is out and another takes its
// place, the hostile peer's `churn`), half of them sending the protocol's
// first message on each connection, half nothing (on a datagram socket,
// where a socket that sends nothing is nothing to the receiver, only the
// first half). Meanwhile the server's threads and descriptors are watched
// against what its shares let that user hold, the client is served round
// after round, and once the processes have gone the server gives back what
// they made it keep: a thread or a descriptor left for each connection
// that went shows as a count that grows with the churn and never comes
// back.
//
// A server in the test's own process counts the churn's own beside it: a
// reader thread and three pipes for each half, and a watcher thread.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nx/testing/hostile_peer.h"

namespace nx::testing {

struct Churn {
    // As Hostile_attack::target.
    std::string target{};
    // The first message the server's protocol takes, as Hostile_attack's
    // `send` and `frame` (the same escapes, "{i}" and "{n}" included).
    std::string first_message{};
    std::string frame{};
    // Processes of each half, and the connections each holds at a time.
    int processes = 2;
    int connections = 16;
    // The user they run as (root drops to it, with `groups`); none: the
    // test's own.
    std::optional<Hostile_attack::User> user{};
    std::vector<gid_t> groups{};
    std::vector<std::string> prefix{};
    std::string python{};
    // How long they churn.
    std::chrono::milliseconds duration{4000};
};

struct Churn_bounds {
    // What the server may hold beyond its idle figure while the processes
    // churn: one user's share of connections in descriptors, and the
    // threads it runs for them.
    int threads = 0;
    int descriptors = 0;
    // Once they have gone, within this many of the idle figure, and within
    // this time (a thread of a connection that went ends in its own time).
    int settled = 2;
    std::chrono::milliseconds settle_within{20000};
};

struct Churn_outcome {
    // Empty when the client was served every round and the server stayed
    // within its bounds; otherwise each thing that went wrong, a line each.
    std::string problems;
    // The figures of the run, one line for the report.
    std::string figures;
};

// One round of the client: empty when it was served, else what went wrong.
using Served_round = std::function<std::string()>;

// Runs `churn` against the server process `server` for its duration,
// `served` one round after another beside it (at least once) and once more
// after the server has settled. The idle figure is taken first, so the
// server should have served the client once before.
Churn_outcome churn_beside(pid_t server, const Churn& churn, const Churn_bounds& bounds, const Served_round& served);

} // namespace nx::testing
