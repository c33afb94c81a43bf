#pragma once

// The failure rules shared by the request operations of services,
// resources and elements: how an application's Pre callback is asked, and
// how a failure inside a creation, update or deletion is answered.

#include <exception>
#include <string>

#include "ara/log/logger.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/node.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/router.h"
#include "wexa/server_reply.h"

namespace wexa::nodes {

// The value as an object, or null for any other value.
inline const ara::rest::ogm::Object* AsObject(const ara::rest::Pointer<ara::rest::ogm::Value>& value)
{
    return value && value->GetType() == ara::rest::ogm::kObject
               ? static_cast<const ara::rest::ogm::Object*>(value.get())
               : nullptr;
}

// Asks a Pre callback (`ask` answers whether it allowed): true when it did;
// a refusal is answered 403, a throw is logged after `what` and answered
// 500.
template <typename Ask>
bool AskPre(ara::log::Logger& logger, const char* what, ServerReply& reply, Ask ask)
{
    try {
        if (ask()) {
            return true;
        }
        reply.SendForbidden();
    } catch (const std::exception& error) {
        logger.LogError() << what << error.what();
        reply.SendInternalError();
    } catch (...) {
        logger.LogError() << what << " unknown exception";
        reply.SendInternalError();
    }
    return false;
}

// Runs `work`; a failure is answered 400 (serialization failures with the
// encoding text) and logged as a warning after `what`.
template <typename Work>
ara::rest::Route::Upshot Guarded(ara::log::Logger& logger, const char* what, ServerReply& reply, Work work)
{
    try {
        return work();
    } catch (const ara::rest::SerializationException& error) {
        logger.LogError() << "Failed to handle get request, sending bad request. Details:" << error.what();
        reply.SendError("Invalid Accept-Encoding set by Client", 400);
    } catch (const std::exception& error) {
        logger.LogWarn() << what << error.what();
        reply.SendBadRequest();
    } catch (...) {
        logger.LogWarn() << what << " unknown";
        reply.SendBadRequest();
    }
    return ara::rest::Route::Upshot::Handled;
}

} // namespace wexa::nodes
