#include "OEMDispatcherCallbackEntry.h"

namespace OEMInterface {
namespace {

// The one call context of entries that no request binding has visited;
// lives as long as the library.
NullRequestCallContext_t NullCallContext;

} // namespace

CallbackEntryBase::CallbackEntryBase() : callbackTypeId(NoCallbackID), context(nullptr), callContext(&NullCallContext) {}

CallbackEntryBase::CallbackEntryBase(CallbackID_t id, CallbackContext_t ctx)
    : callbackTypeId(id), context(ctx), callContext(&NullCallContext)
{
}

} // namespace OEMInterface
