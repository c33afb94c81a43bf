#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "oz/plk/peers/peer.h"

namespace persistency {

// The admitted connections of each process, for a newcomer of that process
// refused its place: a connection whose client has hung up, or that the
// daemon has ended (a Disconnect), keeps its place until its thread has
// run out, and a process that closes a storage at its share and opens the
// next at once would be refused for a connection that is gone. While one
// of its connections has ended so, the newcomer waits for a place to come
// back instead (bounded by its caller), and is refused only if none does.
//
// Each admitted connection holds a `Watch` from its admission until its
// place has been given back; the watch is told how to ask whether the
// connection has ended. Thread-safe; the mutex nests nothing, and the
// checks (which never wait) are asked outside it.
class Admitted_places {
public:
    class Watch;

    Admitted_places();

    // Kept by the connection's lease, declared before its place so that it
    // goes after the place was given back.
    std::unique_ptr<Watch> watch(const oz::plk::peers::Peer& peer);

    // Whether a connection of `peer` has ended and still holds its place.
    bool any_ended(const oz::plk::peers::Peer& peer) const;

    // How many watched places have been given back so far: taken before a
    // take that may be refused, so that a place given back between that
    // take and the wait is not missed.
    std::uint64_t given_back() const;

    // True once a watched place has been given back since `since` (worth
    // another take); false when `until` came, when none of the connections
    // of `peer` has ended (looked at again every `check_period`), when
    // `newcomer_went` says so, or after stop().
    bool wait_for_one_gone(const oz::plk::peers::Peer& peer, std::uint64_t since,
                           std::chrono::steady_clock::time_point until, const std::function<bool()>& newcomer_went);

    // Newcomers waiting now.
    std::size_t waiting() const;

    // Ends every wait at once, and those that come later.
    void stop();

    static constexpr std::chrono::milliseconds check_period{100};

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::multimap<oz::plk::peers::Peer, Watch*> watches;
        // Places given back by watched connections, ever.
        std::uint64_t gone = 0;
        std::size_t waiting = 0;
        bool stopping = false;
    };
    const std::shared_ptr<State> state;
};

class Admitted_places::Watch {
public:
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // How to ask whether the connection has ended; any thread, never waits,
    // holds what it needs weakly and is safe once the connection went (then
    // true).
    void on_check(std::function<bool()> ended);

private:
    friend class Admitted_places;
    Watch(std::shared_ptr<State> state, std::multimap<oz::plk::peers::Peer, Watch*>::iterator entry);

    const std::shared_ptr<State> state;
    const std::multimap<oz::plk::peers::Peer, Watch*>::iterator entry;
    // Under the state's mutex.
    std::function<bool()> ended;
};

} // namespace persistency
