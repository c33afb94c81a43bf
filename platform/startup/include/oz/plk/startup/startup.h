#pragma once

namespace oz::plk::startup {

// Tells the service manager that the daemon now serves ("READY=1" on
// NOTIFY_SOCKET). Without NOTIFY_SOCKET it does nothing and returns false;
// true when the notification was sent.
bool report_ready() noexcept;

} // namespace oz::plk::startup
