/*
 * Each bus status or message is raised on the dispatcher looked up anew for that call, held by
 * shared pointer until the handler ends, and the outcome goes out through say.
 */
#include "dispatcher_feed.h"

#include <cstdio>
#include <string>
#include <vector>

#include "OEMDispatcher.h"
#include "host_callbacks.h"
#include "sfw/util/ApplicationServices.h"
#include "sfwhost/driver.h"

namespace sfwhost {

namespace {

std::string hex(uint32_t value)
{
    // The longest result, 0xFFFFFFFF, takes 10 characters and the terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

Poco::SharedPtr<OEMInterface::OEMDispatcher> published_dispatcher()
{
    return ApplicationServices::getService<OEMInterface::OEMDispatcher>();
}

}  // namespace

void Dispatcher_feed::ipc_status(uint32_t module_address, Wexa_IPC_States_t state)
{
    // Any state but available reads as unavailable in this text; the state itself is passed on
    // unchanged.
    const std::string what = std::string("ipc status ") + hex(module_address) +
                             (state == Wexa_IPC_State_Available ? " available" : " unavailable");
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = published_dispatcher();
    if (dispatcher.isNull()) {
        say(what + " dropped: no dispatcher");
        return;
    }
    const bool raised = Driver(*dispatcher).ipcStatus(module_address, state);
    say(what + (raised ? " raised" : " failed"));
}

void Dispatcher_feed::ipc_message(uint32_t sender, const uint8_t* message, uint32_t length)
{
    // The first two bytes, low byte first, serve as the id in the log line: 0x34 0x12 gives
    // 0x1234. A message under two bytes shows 0x0 and is still raised.
    const uint32_t id = length >= 2 ? static_cast<uint32_t>(message[0] | (message[1] << 8)) : 0;
    const std::string what = "ipc in " + hex(id) + " " + std::to_string(length) + " bytes";
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = published_dispatcher();
    if (dispatcher.isNull()) {
        say(what + " dropped: no dispatcher");
        return;
    }
    const bool raised = Driver(*dispatcher).ipcMessage(sender, std::vector<uint8_t>(message, message + length));
    say(what + (raised ? " raised" : " failed"));
}

}  // namespace sfwhost
