#include "peers.h"

#include <poll.h>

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

std::function<bool()> hung_up_probe(int descriptor)
{
    return [descriptor] {
        pollfd entry{descriptor, 0, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR)) != 0;
    };
}

void log_admission(const oz::plk::peers::Admission& admission, const Peer& peer,
                   const oz::plk::peers::Limits& limits, const char* file, int line, const std::string& what,
                   const std::string& whose)
{
    if (!admission) {
        const std::string text = what + ": " + describe(admission.refusal, peer, limits);
        if (admission.first) {
            phm_logger().log(LogLevel::kWarning, file, line, text, ". (Further refusals are logged at debug level.)");
        } else {
            phm_logger().log(LogLevel::kDebug, file, line, text, ".");
        }
        return;
    }
    if (!admission.evicted) {
        return;
    }
    const std::string text =
        whose + " of peer " + admission.evicted->text() + ": " + describe_hand_over(admission, peer, limits);
    if (admission.evicted_first) {
        phm_logger().log(LogLevel::kWarning, file, line, text, ". (Further ones are logged at debug level.)");
    } else {
        phm_logger().log(LogLevel::kDebug, file, line, text, ".");
    }
}

} // namespace ara::phm
