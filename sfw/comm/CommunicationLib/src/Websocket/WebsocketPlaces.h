#pragma once

// The websocket places of one manager: how many websockets it serves in
// all, per client address and per peer (ClientConnectionInformation::
// peerIdentity; for most clients their address, for a local client the
// host identified its user and process, for a program of this host at
// another of its addresses the user the kernel named). A websocket holds
// its place for as long as it is open and never gives way, so each bound
// stays below the connection limit it lives in: plain requests keep room
// beside them, and one peer holding every websocket it may leaves places
// for the next.
//
// Lock: its own mutex, held only while counting; a refusal is logged once
// per peer until that peer has a place again (RefusedPeers: bounded, and a
// peer that holds a websocket is remembered before one that holds none).

#include "RefusedPeers.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace Wexa::Net::detail {

class WebsocketPlaces {
public:
    struct Bounds {
        std::size_t total;
        std::size_t perAddress;
        std::size_t perPeer;
    };

    explicit WebsocketPlaces(const Bounds& bounds) : m_bounds(bounds) {}

    // Takes a place for a websocket of `address` held by `peer` (the
    // address itself when the peer is told apart by nothing else). False
    // when a bound is reached; `why` then says which.
    bool take(const std::string& address, const std::string& peer, std::string& why);
    void give(const std::string& address, const std::string& peer);
    // Whether `take` would succeed now (a check before an upgrade; only
    // `take` reserves).
    bool hasRoom(const std::string& address, const std::string& peer, std::string& why) const;

    std::size_t count() const;
    std::size_t countOfPeer(const std::string& peer) const;
    // The peers told once that they were refused.
    std::size_t refusedPeerCount() const;

private:
    bool roomLocked(const std::string& address, const std::string& peer, std::string& why) const;

    const Bounds m_bounds;
    mutable std::mutex m_mutex;
    std::size_t m_total = 0;
    std::map<std::string, std::size_t> m_perAddress;
    std::map<std::string, std::size_t> m_perPeer;
    RefusedPeers m_refusedPeers;
};

} // namespace Wexa::Net::detail
