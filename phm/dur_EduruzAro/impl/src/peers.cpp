#include "peers.h"

namespace ara::phm {

void Peer_log::failure(const std::optional<Peer>& peer, LogLevel level, const char* file, int line,
                       const std::string& text)
{
    if (!peer) {
        phm_logger().log(level, file, line, text);
        return;
    }
    if (!m_logged.first_failure(*peer)) {
        phm_logger().log(LogLevel::kDebug, file, line, text);
        return;
    }
    phm_logger().log(level, file, line, text, oz::plk::peers::further_failures_note(*peer));
}

} // namespace ara::phm
