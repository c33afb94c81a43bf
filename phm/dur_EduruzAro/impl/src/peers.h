#pragma once

// healthd's local peers. A peer is one process, told apart by the
// credentials the kernel gives for its end of a socket (SO_PEERCRED: user
// and process id; applications may share a user). A peer holds at most a
// share of the places of each socket, and its failures (refusals, frames
// that do not parse, messages for unknown applications, replies it does
// not take) are logged in full once, later ones at debug level only, so
// that a peer repeating a fault cannot fill the log.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "ara/phm/phm_logger.h"
#include "oz/plk/peers/peer_table.h"

namespace ara::phm {

using oz::plk::peers::Peer;
using oz::plk::peers::peer_of;

// Remembers the peers whose failure was logged: the latest
// `remembered_peers`, so that a peer that keeps failing is logged once and
// the memory stays bounded whatever the number of peers. The places are
// counted by each socket's own list of clients, so the table admits none.
class Peer_log {
public:
    static constexpr std::size_t remembered_peers = oz::plk::peers::Peer_table::default_remembered;

    // Logs `text` at `level` for the peer's first failure (saying that the
    // next go to debug level), at debug level after it; a failure of no
    // known peer is always logged in full.
    void failure(const std::optional<Peer>& peer, LogLevel level, const char* file, int line, const std::string& text);
    std::size_t remembered() const { return m_logged.records(); }

private:
    oz::plk::peers::Peer_table m_logged;
};

// The probe of a client's place (`Place::set_probe`): true once the peer
// has closed or reset the connection, while the bytes it sent before may
// still wait to be read (the cycle removes such a client only once they
// are). Only the thread that owns the descriptor takes places, so it is
// still this client's when asked; a poll that does not wait.
std::function<bool()> hung_up_probe(int descriptor);

// What a take at a socket's shares says, logged: a refusal (`what` is
// refused: "Refused a health client") in full once per process, per user or
// per filling, at debug level after; a client closed to make room (`whose`
// closed: "Closing the longest-idle health client") in full once per user
// whose clients are taken over (by another user's, or by another process
// of its own).
void log_admission(const oz::plk::peers::Admission& admission, const Peer& peer,
                   const oz::plk::peers::Limits& limits, const char* file, int line, const std::string& what,
                   const std::string& whose);

} // namespace ara::phm
