// A request target and a websocket text from arbitrary bytes: parsing never
// throws past the documented URI syntax error, a parsed request is either
// invalid or has a path the order and equality agree on, and paging
// information built for it stays a JSON object.

#include "sfw/rest/Command/Query/Paging.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Message : public Wexa::Command::WebSocketRequestObject {
public:
    using WebSocketRequestObject::WebSocketRequestObject;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Wexa::Command::RequestBase request{Poco::URI(text)};
        const auto& path = request.getUrlPath();
        if (path < path || !(path == path)) {
            std::abort();
        }
        if (const auto paging = request.getFirstCriterion<Wexa::Command::Paging>()) {
            Poco::JSON::Object info;
            Wexa::Command::Paging::createPagingInfo(request, paging->getType(), "", paging->getNumberOffset(),
                                                    paging->getLimit(), 7, info);
        }
    } catch (const Poco::SyntaxException&) {
        // The URI library refuses the text itself.
    }

    const Message message(text);
    if (message.isValid() && (message.getUpdateLimit() < 0 || message.getInterval() < 0)) {
        std::abort();
    }
    const auto response = Wexa::Command::WebSocketResponseObject::fromJsonString(text);
    if (response.isValid()) {
        response.toJsonString();
    }
    return 0;
}
