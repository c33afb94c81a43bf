#include "peer_bytes.h"

#include <algorithm>
#include <utility>

namespace persistency {

namespace {

std::uint64_t held_in(const auto& held, const auto& key)
{
    const auto found = held.find(key);
    return found == held.end() ? 0 : found->second;
}

// Takes `bytes` off an entry, which goes once it holds nothing.
void give_back_from(auto& held, const auto& key, std::uint64_t bytes)
{
    const auto found = held.find(key);
    if (found == held.end()) {
        return;
    }
    found->second -= std::min<std::uint64_t>(found->second, bytes);
    if (found->second == 0) {
        held.erase(found);
    }
}

} // namespace

class Peer_bytes::Budget : public configuration_helper::Receive_budget {
public:
    Budget(std::shared_ptr<Table> table_, oz::plk::peers::Peer peer_, std::uint64_t per_process_,
           std::uint64_t per_user_)
        : table(std::move(table_)), peer(peer_), per_process(per_process_), per_user(per_user_)
    {}

    bool take(std::uint32_t bytes, const std::atomic<bool>& connected) override
    {
        std::unique_lock lock(table->mutex);
        const auto fits = [&] {
            const std::uint64_t process = held_in(table->held, peer);
            const std::uint64_t user = held_in(table->held_by_user, peer.uid);
            return user == 0 || (process + bytes <= per_process && user + bytes <= per_user);
        };
        ++table->waiting;
        table->changed.wait(lock, [&] { return !connected.load() || fits(); });
        --table->waiting;
        if (!connected.load()) {
            return false;
        }
        if (bytes != 0) {
            table->held[peer] += bytes;
            table->held_by_user[peer.uid] += bytes;
        }
        return true;
    }

    void give_back(std::uint32_t bytes) noexcept override
    {
        {
            const std::lock_guard guard(table->mutex);
            if (table->held.count(peer) == 0) {
                return;
            }
            give_back_from(table->held, peer, bytes);
            give_back_from(table->held_by_user, peer.uid, bytes);
        }
        table->changed.notify_all();
    }

    void wake() noexcept override
    {
        // Under the lock: a wait that has just seen its connection up is
        // already waiting when the notification comes.
        { const std::lock_guard guard(table->mutex); }
        table->changed.notify_all();
    }

private:
    const std::shared_ptr<Table> table;
    const oz::plk::peers::Peer peer;
    const std::uint64_t per_process;
    const std::uint64_t per_user;
};

Peer_bytes::Peer_bytes(std::uint64_t per_process_, std::uint64_t per_user_)
    : per_process(per_process_), per_user(per_user_), table(std::make_shared<Table>())
{}

std::shared_ptr<configuration_helper::Receive_budget> Peer_bytes::budget_of(const oz::plk::peers::Peer& peer)
{
    return std::make_shared<Budget>(table, peer, per_process, per_user);
}

std::uint64_t Peer_bytes::held(const oz::plk::peers::Peer& peer) const
{
    const std::lock_guard guard(table->mutex);
    return held_in(table->held, peer);
}

std::uint64_t Peer_bytes::held_by_user(uid_t uid) const
{
    const std::lock_guard guard(table->mutex);
    return held_in(table->held_by_user, uid);
}

std::size_t Peer_bytes::waiting() const
{
    const std::lock_guard guard(table->mutex);
    return table->waiting;
}

} // namespace persistency
