#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "configuration_helper/json_parser.h"
#include "listening_socket.h"

namespace persistency {

// Admits new connections beside the accept loop. Each connection waits for
// its opening message on a thread of its own, so one that connects and
// sends nothing costs no other client time; what follows the message (the
// checks and the opening of the database) runs for one connection at a
// time, as it did on the accept thread. At most `limit` connections are
// held before they are admitted; further ones wait, unaccepted, until one
// is done (at the latest when its wait for the message runs out).
class Admissions {
public:
    // Called with the connection and its opening message, one call at a
    // time; an exception out of it is logged.
    using Admit = std::function<void(Accepted_connection, const configuration_helper::JsonParser&)>;

    Admissions(std::size_t limit, unsigned short opening_timeout_ms, std::uint32_t largest_opening_message,
               Admit admit);
    ~Admissions();

    Admissions(const Admissions&) = delete;
    Admissions& operator=(const Admissions&) = delete;

    // Takes the connection and starts its wait, first waiting while `limit`
    // connections are held. False when `stopped` turned true meanwhile or
    // after stop() (the connection stays with the caller), or when no
    // thread could be started (it is closed).
    bool start(Accepted_connection& connection, const std::function<bool()>& stopped);
    // Ends the waits at once (their connections are closed unadmitted) and
    // returns when every admission has ended.
    void stop();

private:
    struct Job {
        std::thread thread;
        // Set while the connection waits for its message; the wait's owner
        // clears it before the socket can go.
        configuration_helper::JsonSocket* waiting = nullptr;
        bool done = false;
    };

    void run(Job& job, Accepted_connection connection);
    // Joins the threads of finished jobs; under `mutex`.
    void reap();

    const std::size_t limit;
    const unsigned short opening_timeout_ms;
    const std::uint32_t largest_opening_message;
    const Admit admit;
    std::mutex mutex;
    std::list<Job> jobs;
    // Signalled when a job is done.
    std::condition_variable room;
    bool stopping = false;
    // One admission after the message at a time.
    std::mutex admit_mutex;
};

} // namespace persistency
