/*
 * Sorts requests by header fields alone, in two stateless tests where the stricter one starts with
 * the looser.
 */
#include "websocket_upgrade.h"

#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest::impl {

bool IsWebsocketUpgrade(const Header& header)
{
    return header.HasField(net::HttpHeader::sUpgrade) &&
           util::StringUtil::CiCompare(header.GetField(net::HttpHeader::sUpgrade), "websocket");
}

bool IsCompleteWebsocketUpgrade(const RequestHeader& header)
{
    // The version is compared as text, so "13, 8" fails; the key need only be present, its value
    // is not examined here.
    return IsWebsocketUpgrade(header) && header.GetMethod() == RequestMethod::kGet &&
           header.HasField(net::HttpHeader::sWebsocketKey) && header.HasField(net::HttpHeader::sWebsocketVersion) &&
           header.GetField(net::HttpHeader::sWebsocketVersion) == "13";
}

} // namespace ara::rest::impl
