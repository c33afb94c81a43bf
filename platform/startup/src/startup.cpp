#include "oz/plk/startup/startup.h"

#include <systemd/sd-daemon.h>

namespace oz::plk::startup {

bool report_ready() noexcept
{
    // sd_notify answers 0 without NOTIFY_SOCKET and a negative errno on failure.
    return sd_notify(0, "READY=1") > 0;
}

} // namespace oz::plk::startup
