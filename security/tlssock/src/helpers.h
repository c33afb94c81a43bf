#pragma once

// Small helpers of the sessions: the time window of certificate sessions,
// receive time-outs, status texts and the TLS manager's error codes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "io_wrapper.h"
#include "nx/tls_manager/tls_manager.h"
#include "qzg/tls/tls_types.h"

namespace nx::tls {

class Time_checker {
public:
    explicit Time_checker(std::shared_ptr<Time_interface> time) : m_time(std::move(time)) {}
    bool is_system_time_inside_boundaries(const qzg::tls::TimeCheckTime& window) const;

private:
    std::shared_ptr<Time_interface> m_time;
};

void set_rcv_timeout(const std::shared_ptr<IO_interface>& io, std::int32_t fd, std::int64_t milliseconds);

std::string qz_tls_session_status_to_string(qzg::tls::TLSSessionStatus status);
std::string qz_tls_drop_status_to_string(qzg::tls::TLSDropStatus status);

qzg::tls::TLSReturnCodes convert_return_codes(nx::tls_manager::Tls_error_code code);

// Waits until `fd` can be read or `timeout_ms` passed (negative: no limit),
// signals or not; true when readable. A stream without descriptor (-1) is
// waited for by a short sleep instead.
bool wait_readable(std::int32_t fd, int timeout_ms);

// The receive time-out set on `fd`; 0 when none is set or it has none.
std::chrono::milliseconds receive_timeout(std::int32_t fd);

} // namespace nx::tls
