#include "service/session_registry.h"

#include <algorithm>
#include <utility>

#include "daemon/installer_configuration.h"
#include "service/client_key.h"

namespace ara::ucm::service {

namespace {

// Session ids come from one process-wide counter; 0 is never given out.
std::atomic<std::uint32_t> session_counter{0};
// Counting and storing are one step for every registry of the process:
// two sessions started at once must not leave the smaller id on disk, or a
// restart would hand the larger one out again.
std::mutex id_storing;

} // namespace

Session_registry::Session_registry(std::shared_ptr<Installer_configuration> config, Clock clock_now)
    : configuration(std::move(config)), now(std::move(clock_now))
{
    session_counter.store(configuration ? configuration->get_session_id() : 0);
}

oz::plk::peers::Peer Session_registry::key_of(const Client& client)
{
    // A fresh key per session for a caller named not at all.
    return client_key(client, client.process || client.connection != 0 ? 0 : ++unnamed);
}

std::size_t Session_registry::transfers_of(const oz::plk::peers::Peer& key, bool whole_user) const
{
    return static_cast<std::size_t>(std::count_if(sessions.begin(), sessions.end(), [&](const Entry& entry) {
        return entry.key.uid == key.uid && (whole_user || entry.key.pid == key.pid) &&
            entry.session->is_transferring();
    }));
}

std::uint32_t Session_registry::create_session(const Client& client)
{
    const auto started = now();
    // Every session may come to hold a transfer's buffers and each id costs
    // a durable write: a caller that never closes its sessions must not
    // grow the daemon without end, nor take every other client's or user's
    // place.
    oz::plk::peers::Peer key;
    {
        const std::lock_guard guard(mutex);
        key = key_of(client);
    }
    auto admission = places.take(key);
    if (!admission) {
        return 0;
    }
    // In use for its whole life: a session is never handed to another
    // caller to make room.
    admission.place->set_in_use(true);
    std::uint32_t id = 0;
    {
        const std::lock_guard storing(id_storing);
        id = ++session_counter;
        if (id == 0) {
            id = ++session_counter;
        }
        if (configuration) {
            configuration->set_session_id(id);
        }
    }
    const std::lock_guard guard(mutex);
    sessions.push_back({std::make_shared<Session>(id, configuration), started, started, false, client, false, key,
                        std::move(*admission.place)});
    return id;
}

bool Session_registry::may_open_transfer(std::uint32_t id)
{
    const auto at = now();
    const std::lock_guard guard(mutex);
    const auto found = entry_of(sessions, id);
    if (found == sessions.end()) {
        return true;
    }
    // A transfer of this session that ended while its exit was not yet
    // noted counts before the session opens another.
    if (!found->session->is_transferring()) {
        account_transfer_end(*found, at);
    }
    const bool barred = std::any_of(transfer_bars.begin(), transfer_bars.end(), [&](const auto& bar) {
        return bar.first == found->key.uid && at < bar.second;
    });
    return !barred && transfers_of(found->key, false) < max_transfers_per_client &&
        transfers_of(found->key, true) < max_transfers_per_user;
}

void Session_registry::account_transfer_end(Entry& entry, std::chrono::steady_clock::time_point at)
{
    if (!std::exchange(entry.transfer_unaccounted, false) || entry.session->has_verified_header()) {
        return;
    }
    const auto held = std::min<std::chrono::steady_clock::duration>(at - entry.transfer_opened, opening_deadline);
    const auto until = at + held;
    for (auto& bar : transfer_bars) {
        if (bar.first == entry.key.uid) {
            bar.second = std::max(bar.second, until);
            return;
        }
    }
    std::erase_if(transfer_bars, [&](const auto& bar) { return at >= bar.second; });
    transfer_bars.emplace_back(entry.key.uid, until);
}

void Session_registry::note_transfer_exit(std::uint32_t id)
{
    change(id, [this](Entry& entry, auto at) {
        if (!entry.session->is_transferring()) {
            account_transfer_end(entry, at);
        }
    });
}

void Session_registry::note_client_gone(std::uint64_t connection)
{
    if (connection == 0) {
        return;
    }
    const std::lock_guard guard(mutex);
    for (auto& entry : sessions) {
        if (entry.client.connection == connection) {
            entry.client_gone = true;
        }
    }
}

std::shared_ptr<Session> Session_registry::find_session(std::uint32_t id) const
{
    const std::lock_guard guard(mutex);
    const auto found = entry_of(sessions, id);
    return found == sessions.end() ? nullptr : found->session;
}

template <typename Change>
void Session_registry::change(std::uint32_t id, Change&& apply)
{
    const auto at = now();
    const std::lock_guard guard(mutex);
    const auto found = entry_of(sessions, id);
    if (found != sessions.end()) {
        apply(*found, at);
    }
}

void Session_registry::note_use(std::uint32_t id)
{
    change(id, [](Entry& entry, auto at) { entry.last_use = at; });
}

void Session_registry::note_transfer_opened(std::uint32_t id)
{
    change(id, [](Entry& entry, auto at) {
        entry.last_use = at;
        entry.transfer_opened = at;
        entry.transfer_unaccounted = true;
    });
}

void Session_registry::note_package(std::uint32_t id)
{
    change(id, [](Entry& entry, auto at) {
        entry.last_use = at;
        entry.holds_package = true;
    });
}

std::string Session_registry::expiry(const Entry& entry, std::chrono::steady_clock::time_point at)
{
    if (entry.client_gone) {
        return "its client's connection ended";
    }
    const std::string opening = std::to_string(opening_deadline.count()) + " s";
    if (entry.session->is_transferring()) {
        if (!entry.session->has_verified_header() && at - entry.transfer_opened >= opening_deadline) {
            return "its transfer sent no verified package header within " + opening;
        }
    } else if (!entry.holds_package) {
        if (at - entry.last_use >= opening_deadline) {
            return "no transfer begun within " + opening;
        }
        return {};
    }
    if (at - entry.last_use >= max_idle_time) {
        return std::to_string(max_idle_time.count()) + " minutes without an accepted transfer request";
    }
    return {};
}

std::vector<Session_registry::Expired> Session_registry::take_expired()
{
    const auto at = now();
    std::vector<Expired> expired;
    const std::lock_guard guard(mutex);
    std::erase_if(sessions, [&](Entry& entry) {
        std::string why = expiry(entry, at);
        if (why.empty()) {
            return false;
        }
        account_transfer_end(entry, at);
        expired.push_back({entry.session, std::move(why)});
        return true;
    });
    return expired;
}

std::size_t Session_registry::size() const
{
    const std::lock_guard guard(mutex);
    return sessions.size();
}

std::size_t Session_registry::transfers() const
{
    const std::lock_guard guard(mutex);
    return static_cast<std::size_t>(std::count_if(
        sessions.begin(), sessions.end(), [](const Entry& entry) { return entry.session->is_transferring(); }));
}

void Session_registry::remove_session(std::uint32_t id)
{
    const auto at = now();
    const std::lock_guard guard(mutex);
    std::erase_if(sessions, [&](Entry& entry) {
        if (entry.session->get_id() != id) {
            return false;
        }
        account_transfer_end(entry, at);
        return true;
    });
}

} // namespace ara::ucm::service
