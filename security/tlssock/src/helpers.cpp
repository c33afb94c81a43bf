#include "helpers.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "logging.h"
#include "oz/plk/wait/poll_within.h"

namespace nx::tls {

bool Time_checker::is_system_time_inside_boundaries(const qzg::tls::TimeCheckTime& window) const
{
    const std::int64_t now = static_cast<std::int64_t>(m_time->time());
    const std::int64_t end = window.startTime + window.windowSeconds;
    if (window.startTime != 0 && (now < window.startTime || now > end)) {
        log().LogError() << "Current time is eq to: " << now << " s which is outside the expected boundaries: ("
                         << window.startTime << " s, " << end << " s)";
        return false;
    }
    return true;
}

void set_rcv_timeout(const std::shared_ptr<IO_interface>& io, std::int32_t fd, std::int64_t milliseconds)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (io->setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) < 0) {
        log().LogWarn() << "Timeout value: " << milliseconds << " ms for fd: " << fd
                        << " cannot be set, error: " << std::strerror(errno);
    } else {
        log().LogInfo() << "Timeout value: " << milliseconds << " ms set for fd: " << fd;
    }
}

std::string qz_tls_session_status_to_string(qzg::tls::TLSSessionStatus status)
{
    switch (status) {
    case qzg::tls::TLSSESSION_SECURED: return "TLSSESSION_SECURED";
    case qzg::tls::TLSSESSION_UNSECURED: return "TLSSESSION_UNSECURED";
    case qzg::tls::TLSSESSION_BROKEN: return "TLSSESSION_BROKEN";
    case qzg::tls::TLSSESSION_CLOSED: return "TLSSESSION_CLOSED";
    }
    return "UNDEFINED";
}

std::string qz_tls_drop_status_to_string(qzg::tls::TLSDropStatus status)
{
    switch (status) {
    case qzg::tls::TLSDROP_SECURED: return "TLSDROP_SECURED";
    case qzg::tls::TLSDROP_DROPPED: return "TLSDROP_DROPPED";
    case qzg::tls::TLSDROP_REQUESTED: return "TLSDROP_REQUESTED";
    case qzg::tls::TLSDROP_SEND_LOCKED: return "TLSDROP_SEND_LOCKED";
    case qzg::tls::TLSDROP_PERFORMED: return "TLSDROP_PERFORMED";
    }
    return "UNDEFINED";
}

qzg::tls::TLSReturnCodes convert_return_codes(nx::tls_manager::Tls_error_code code)
{
    switch (code) {
    case nx::tls_manager::Tls_error_code::unknown_error: return qzg::tls::TLSRC_SUCCESS;
    case nx::tls_manager::Tls_error_code::no_certs_for_cert_set: return qzg::tls::TLSRC_NO_CERTS_FOR_CERT_SET;
    case nx::tls_manager::Tls_error_code::cert_store_unavailable: return qzg::tls::TLSRC_CERT_STORE_UNAVAILABLE;
    default: return qzg::tls::TLSRC_UNSUPPORTED;
    }
}

bool wait_readable(std::int32_t fd, int timeout_ms)
{
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 10)));
        return true;
    }
    pollfd wait{fd, POLLIN, 0};
    // A signal neither starts the time-out again nor passes for readiness:
    // the read behind it could then block without any bound.
    return oz::plk::wait::poll_within(&wait, 1, timeout_ms) > 0;
}

} // namespace nx::tls

namespace nx::tls {

std::chrono::milliseconds receive_timeout(std::int32_t fd)
{
    timeval value{};
    socklen_t length = sizeof value;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, &length) != 0) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(value.tv_sec) * 1000 + value.tv_usec / 1000);
}

} // namespace nx::tls
