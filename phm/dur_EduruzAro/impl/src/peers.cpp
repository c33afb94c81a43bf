#include "peers.h"

#include <sys/socket.h>

#include <algorithm>

namespace ara::phm {

std::string Peer::text() const { return "uid=" + std::to_string(uid) + " pid=" + std::to_string(pid); }

std::optional<Peer> peer_of(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == -1) {
        return std::nullopt;
    }
    return Peer{credentials.uid, credentials.pid};
}

void Peer_log::failure(const std::optional<Peer>& peer, LogLevel level, const char* file, int line,
                       const std::string& text)
{
    if (!peer) {
        phm_logger().log(level, file, line, text);
        return;
    }
    if (std::find(m_logged.begin(), m_logged.end(), *peer) != m_logged.end()) {
        phm_logger().log(LogLevel::kDebug, file, line, text);
        return;
    }
    m_logged.push_back(*peer);
    if (m_logged.size() > remembered_peers) {
        m_logged.pop_front();
    }
    phm_logger().log(level, file, line, text, " (further failures of peer ", peer->text(),
                     " are logged at debug level)");
}

} // namespace ara::phm
