#include "OEMDispatcher.h"

#include <algorithm>

namespace OEMInterface {
namespace {

using Logger = Scoped_logger<OEMDispatcher>;

bool samePair(const CallbackEntry_t& entry, CallbackContext_t context, Callback_t callback)
{
    return entry.context == context && entry.callback == callback;
}

} // namespace

OEMDispatcher::OEMDispatcher() : OEMDispatcherAsyncCallDefinitions(this)
{
    for (uint32_t slot = IPC_AcquireMessageBuffer_Callback_ID; slot <= NVM_Change_ID; ++slot) {
        callbacks[static_cast<CallbackID_t>(slot)];
    }
}

OEMDispatcher::~OEMDispatcher()
{
    OEMDispatcher* self = this;
    try {
        DispatcherDestroyed.notify(this, self);
    } catch (...) {
        // A binding contains its own failures; nothing may stop the
        // destruction half-way.
    }
    shutdownMessageHandler();
}

CallbackRegistrationError_t OEMDispatcher::registerCallback(CallbackID_t id, CallbackContext_t context,
                                                            Callback_t callback)
{
    if (context == nullptr) {
        Logger(WeXa_Log_Level_Error, this).stream()
            << "Context can not be nullptr. Provide a valid context when registering callbacks.";
        return Nullptr;
    }
    if (callback == nullptr) {
        Logger(WeXa_Log_Level_Error, this).stream()
            << "Callback can not be nullptr. Provide a valid callback when registering callbacks.";
        return Nullptr;
    }
    CallbacksContainer_t& entries = callbacks[id];
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const CallbackEntry_t& entry) {
        return samePair(entry, context, callback);
    });
    if (known) {
        Logger(WeXa_Log_Level_Debug, this).stream()
            << "Callback (id: " << static_cast<int32_t>(id) << ", ctx: " << context << ") already registered.";
        return None;
    }
    entries.emplace_back(id, context, callback);
    return None;
}

CallbackRegistrationError_t OEMDispatcher::unregisterCallback(CallbackID_t id, CallbackContext_t context,
                                                              Callback_t callback)
{
    if (context == nullptr) {
        Logger(WeXa_Log_Level_Error, this).stream()
            << "Context can not be nullptr. Provide a valid context when unregistering callbacks.";
        return Nullptr;
    }
    if (callback == nullptr) {
        Logger(WeXa_Log_Level_Error, this).stream()
            << "Callback can not be nullptr. Provide a valid callback when unregistering callbacks.";
        return Nullptr;
    }
    const auto slot = callbacks.find(id);
    if (slot == callbacks.end()) {
        return Nullptr;
    }
    auto& entries = slot->second;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const CallbackEntry_t& entry) {
        return samePair(entry, context, callback);
    });
    if (found == entries.end()) {
        return Nullptr;
    }
    entries.erase(found);
    return None;
}

const CallbacksContainer_t& OEMDispatcher::getCallbacks(CallbackID_t id)
{
    return callbacks[id];
}

void OEMDispatcher::visitCall(const CallbackEntry_t& entry)
{
    if (entry.callbackTypeId == REQUEST_AsyncRequest_Callback_ID) {
        // This one line has no line feed of its own.
        try {
            callLogMessage(WeXa_Log_Level_Error, "Error: OEMDispatcher: no callback with async request expected but used");
        } catch (...) {
        }
    }
}

void OEMDispatcher::clearCallbacks()
{
    callbacks.clear();
}

} // namespace OEMInterface
