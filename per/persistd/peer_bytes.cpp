#include "peer_bytes.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace persistency {

using oz::plk::peers::Peer;

struct Peer_bytes::Waiter {
    Peer peer;
    std::uint32_t bytes = 0;
    std::uint64_t arrival = 0;
    std::list<Waiter*>::iterator in_line;
    // Set, with the bytes taken for it, by the one that gives it room.
    bool granted = false;
    std::condition_variable woken;
};

namespace {

template <typename Table>
std::uint64_t user_holds(const Table& table, uid_t uid)
{
    const auto found = table.held_by_user.find(uid);
    return found == table.held_by_user.end() ? 0 : found->second;
}

template <typename Table>
std::uint64_t process_holds(const Table& table, const Peer& peer)
{
    const auto found = table.processes.find(peer);
    return found == table.processes.end() ? 0 : found->second.held;
}

// A request alone (its user holding nothing) always fits, and so does a
// small one: its connection keeps room for it.
template <typename Table>
bool fits(const Table& table, const Peer& peer, std::uint32_t bytes)
{
    const std::uint64_t user = user_holds(table, peer.uid);
    return bytes <= table.small || user == 0 ||
        (process_holds(table, peer) + bytes <= table.per_process && user + bytes <= table.per_user);
}

template <typename Table>
void take_for(Table& table, const Peer& peer, std::uint32_t bytes)
{
    auto& process = table.processes[peer];
    process.held += bytes;
    process.last_grant = ++table.grants;
    table.held_by_user[peer.uid] += bytes;
}

// A process that neither holds nor waits is not remembered: it counts as
// one never given room.
template <typename Table>
void forget_if_idle(Table& table, const Peer& peer)
{
    const auto found = table.processes.find(peer);
    if (found != table.processes.end() && found->second.held == 0 && found->second.waiting == 0) {
        table.processes.erase(found);
    }
}

template <typename Table>
void give_back_for(Table& table, const Peer& peer, std::uint64_t bytes)
{
    const auto process = table.processes.find(peer);
    if (process == table.processes.end()) {
        return;
    }
    bytes = std::min(bytes, process->second.held);
    process->second.held -= bytes;
    const auto user = table.held_by_user.find(peer.uid);
    if (user != table.held_by_user.end()) {
        user->second -= std::min(user->second, bytes);
        if (user->second == 0) {
            table.held_by_user.erase(user);
        }
    }
    forget_if_idle(table, peer);
}

} // namespace

class Peer_bytes::Budget : public configuration_helper::Receive_budget {
public:
    Budget(std::shared_ptr<Table> table_, Peer peer_) : table(std::move(table_)), peer(peer_) {}

    bool take(std::uint32_t bytes, const std::atomic<bool>& connected, const std::function<bool()>& gone) override
    {
        std::unique_lock lock(table->mutex);
        if (!connected.load()) {
            return false;
        }
        if (bytes == 0) {
            return true;
        }
        // Every waiting request that fits was given its room when the bytes
        // came back: one that fits now goes before none of them.
        if (fits(*table, peer, bytes)) {
            take_for(*table, peer, bytes);
            return true;
        }
        Waiter waiter;
        waiter.peer = peer;
        waiter.bytes = bytes;
        waiter.arrival = ++table->arrivals;
        waiter.in_line = table->line.insert(table->line.end(), &waiter);
        ++table->processes[peer].waiting;
        waiting = &waiter;
        // Ends when room is given (bytes come back as requests are served
        // or end, their texts within their deadline), when the connection is
        // shut down (wake), or once the peer went (looked at every period).
        bool wanted = true;
        while (!waiter.granted && wanted) {
            if (waiter.woken.wait_for(lock, check_period) == std::cv_status::timeout && !waiter.granted &&
                connected.load() && gone) {
                lock.unlock();
                const bool went = gone();
                lock.lock();
                wanted = !went;
            }
            wanted = wanted && connected.load();
        }
        waiting = nullptr;
        --table->processes[peer].waiting;
        if (!waiter.granted) {
            table->line.erase(waiter.in_line);
            forget_if_idle(*table, peer);
            return false;
        }
        if (!wanted) {
            // Room given just as nobody wanted it any more: it goes on.
            give_back_for(*table, peer, bytes);
            give_room(*table);
            return false;
        }
        return true;
    }

    void give_back(std::uint32_t bytes) noexcept override
    {
        const std::lock_guard guard(table->mutex);
        give_back_for(*table, peer, bytes);
        give_room(*table);
    }

    void wake() noexcept override
    {
        // Under the lock: a wait that has just seen its connection up is
        // already waiting when the notification comes.
        const std::lock_guard guard(table->mutex);
        if (waiting != nullptr) {
            waiting->woken.notify_one();
        }
    }

private:
    // Under the table's lock: room to every waiting request that fits, in
    // their order (see the class), each woken alone.
    static void give_room(Table& table)
    {
        while (true) {
            Waiter* chosen = nullptr;
            std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> first{};
            for (Waiter* waiter : table.line) {
                if (!fits(table, waiter->peer, waiter->bytes)) {
                    continue;
                }
                const auto& process = table.processes[waiter->peer];
                const std::tuple order{process.held, process.last_grant, waiter->arrival};
                if (chosen == nullptr || order < first) {
                    chosen = waiter;
                    first = order;
                }
            }
            if (chosen == nullptr) {
                return;
            }
            table.line.erase(chosen->in_line);
            take_for(table, chosen->peer, chosen->bytes);
            chosen->granted = true;
            // Under the lock: the waiter cannot have gone meanwhile.
            chosen->woken.notify_one();
        }
    }

    const std::shared_ptr<Table> table;
    const Peer peer;
    // This connection's request waiting for room, under the table's lock.
    Waiter* waiting = nullptr;
};

Peer_bytes::Peer_bytes(std::uint64_t per_process_, std::uint64_t per_user_, std::uint32_t small_)
    : per_process(per_process_), per_user(per_user_), small(small_),
      table(std::make_shared<Table>(per_process_, per_user_, small_))
{}

std::shared_ptr<configuration_helper::Receive_budget> Peer_bytes::budget_of(const Peer& peer)
{
    return std::make_shared<Budget>(table, peer);
}

std::uint64_t Peer_bytes::held(const Peer& peer) const
{
    const std::lock_guard guard(table->mutex);
    return process_holds(*table, peer);
}

std::uint64_t Peer_bytes::held_by_user(uid_t uid) const
{
    const std::lock_guard guard(table->mutex);
    return user_holds(*table, uid);
}

std::size_t Peer_bytes::waiting() const
{
    const std::lock_guard guard(table->mutex);
    return table->line.size();
}

} // namespace persistency
