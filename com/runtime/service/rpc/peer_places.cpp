/*
 * Admits connections to a limited number of places, counted in total, by user and by process.
 * admit maps an identity to a user and a process, asks the table for a place, and returns either a
 * Place or, for some refusals, a text. The Place then passes the connection's activity, use and
 * eviction hooks on to the table's own place.
 */
#include "peer_places.h"

#include <algorithm>
#include <utility>

#include "oz/com/utils/peer.h"
#include "oz/plk/peers/peer_table.h"

namespace oz::com::service::rpc {

namespace {

namespace peers = oz::plk::peers;

// User ids no account has: the users of their own of the peers without
// credentials.
constexpr uid_t without_credentials = static_cast<uid_t>(-1);
constexpr uid_t ip_users = 0xC0000000u;

peers::Peer peer_of(const oz::com::Identity& identity, const std::string& key)
{
    switch (identity.kind) {
    case oz::com::Identity::Kind::posix:
        return {static_cast<uid_t>(identity.posix.user_id), static_cast<pid_t>(identity.posix.process_id)};
    case oz::com::Identity::Kind::tcp_ip:
        // Keeps the low 30 bits of the key's hash and sets the top two, so a hash ending in
        // 0x00000005 becomes user 0xC0000005. The per-user limit thus applies to a network peer by
        // its key.
        return {static_cast<uid_t>(ip_users | (std::hash<std::string>{}(key) & 0x3FFFFFFFu)), 0};
    default:
        // Peers of other kinds all count as one user and share its limit.
        return {without_credentials, 0};
    }
}

} // namespace

Peer_places::Place::Place(std::shared_ptr<peers::Place> place, std::string peer)
    : m_place(std::move(place)), m_peer(std::move(peer))
{}

Peer_places::Place::~Place() = default;

bool Peer_places::Place::first_report(Report what) { return m_place->first_failure(static_cast<unsigned>(what)); }

std::function<void()> Peer_places::Place::toucher() const
{
    // Holds the place weakly: the callback may outlive it, does not keep it taken, and does
    // nothing once it is gone.
    return [weak = std::weak_ptr<peers::Place>(m_place)] {
        if (const auto place = weak.lock()) {
            place->touch();
        }
    };
}

std::function<void(bool)> Peer_places::Place::in_use_marker() const
{
    return [weak = std::weak_ptr<peers::Place>(m_place)](bool in_use) {
        if (const auto place = weak.lock()) {
            place->set_in_use(in_use);
        }
    };
}

void Peer_places::Place::on_evict(std::function<void()> closer) { m_place->on_evict(std::move(closer)); }

void Peer_places::Place::set_probe(std::function<bool()> ended) { m_place->set_probe(std::move(ended)); }

Peer_places::Peer_places(std::size_t total, std::size_t per_peer, std::size_t per_user)
{
    auto limits = peers::quarter_shares(total, per_peer);
    // Zero keeps the quarter shares. Otherwise a process may not exceed its user: per_peer 8 with
    // per_user 4 gives 4.
    if (per_user != 0) {
        limits.per_user = per_user;
        limits.per_process = std::min(per_peer, per_user);
    }
    limits.remembered = told_peers_kept;
    m_table = std::make_unique<peers::Peer_table>(limits);
}

Peer_places::~Peer_places() = default;

Peer_places::Admission Peer_places::admit(const oz::com::Identity& identity)
{
    auto named = oz::com::utils::peer_of(identity);
    const auto peer = peer_of(identity, named.key);
    auto taken = m_table->take(peer);
    const auto limits = m_table->limits();
    Admission admission;
    if (!taken) {
        // A refusal not marked first returns neither place nor text, so callers must test place,
        // not refusal.
        if (!taken.first) {
            return admission;
        }
        switch (taken.refusal) {
        case peers::Refusal::process_full:
            admission.refusal = named.text + " holds its " + std::to_string(limits.per_process) + " places";
            break;
        case peers::Refusal::user_full:
            admission.refusal = named.text + ": the processes of its user hold their " +
                std::to_string(limits.per_user) + " places";
            break;
        default:
            admission.refusal = "all " + std::to_string(limits.total) + " places are taken; refused " + named.text;
            break;
        }
        return admission;
    }
    admission.place =
        std::make_unique<Place>(std::make_shared<peers::Place>(std::move(*taken.place)), std::move(named.text));
    // Handed on without being called, so running it is up to the caller.
    admission.evict = std::move(taken.evict);
    if (taken.evicted && taken.evicted_first) {
        admission.evicted = taken.evicted->text() + ": " + peers::describe_hand_over(taken, peer, limits);
    }
    return admission;
}

} // namespace oz::com::service::rpc
