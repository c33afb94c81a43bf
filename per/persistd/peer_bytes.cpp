#include "peer_bytes.h"

#include <algorithm>
#include <utility>

namespace persistency {

class Peer_bytes::Budget : public configuration_helper::Receive_budget {
public:
    Budget(std::shared_ptr<Table> table_, Peer peer_, std::uint64_t share_)
        : table(std::move(table_)), peer(peer_), share(share_)
    {}

    bool take(std::uint32_t bytes, const std::atomic<bool>& connected) override
    {
        std::unique_lock lock(table->mutex);
        const auto fits = [&] {
            const auto found = table->held.find(peer);
            return found == table->held.end() || found->second + bytes <= share;
        };
        ++table->waiting;
        table->changed.wait(lock, [&] { return !connected.load() || fits(); });
        --table->waiting;
        if (!connected.load()) {
            return false;
        }
        if (bytes != 0) {
            table->held[peer] += bytes;
        }
        return true;
    }

    void give_back(std::uint32_t bytes) noexcept override
    {
        {
            const std::lock_guard guard(table->mutex);
            const auto found = table->held.find(peer);
            if (found == table->held.end()) {
                return;
            }
            found->second -= std::min<std::uint64_t>(found->second, bytes);
            if (found->second == 0) {
                table->held.erase(found);
            }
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
    const Peer peer;
    const std::uint64_t share;
};

Peer_bytes::Peer_bytes(std::uint64_t share_) : share(share_), table(std::make_shared<Table>()) {}

std::shared_ptr<configuration_helper::Receive_budget> Peer_bytes::budget_of(const Peer& peer)
{
    return std::make_shared<Budget>(table, peer, share);
}

std::uint64_t Peer_bytes::held(const Peer& peer) const
{
    const std::lock_guard guard(table->mutex);
    const auto found = table->held.find(peer);
    return found == table->held.end() ? 0 : found->second;
}

std::size_t Peer_bytes::waiting() const
{
    const std::lock_guard guard(table->mutex);
    return table->waiting;
}

} // namespace persistency
