/*
 * Turns the server's extension answer into websocket properties by searching its text for the
 * known names. A parameter the answer doesn't name leaves the caller's value in place, and window
 * sizes are stored without being judged here.
 */
#include "http/deflate_offer.h"

#include <regex>

namespace ara::rest::impl {
namespace {

// Needs "name=digits"; a bare name leaves bits alone. "=15" stores 15, while "=150" stores 99.
void read_bits(const std::string& extensions, const char* name, std::int32_t& bits)
{
    const std::regex pattern(std::string(name) + "=(\\d+)");
    std::smatch match;
    if (std::regex_search(extensions, match, pattern)) {
        const std::string digits = match[1].str();
        // More than two digits is out of range anyway; keep it invalid.
        bits = digits.size() > 2 ? 99 : std::stoi(digits);
    }
}

} // namespace

void NegotiateDeflate(net::Websocket::Properties& properties, const std::string& extensions)
{
    if (extensions.empty() || extensions.find("permessage-deflate") == std::string::npos) {
        properties.deflate = false;
        return;
    }
    properties.deflate = true;
    read_bits(extensions, "server_max_window_bits", properties.server_max_window_bits);
    read_bits(extensions, "client_max_window_bits", properties.client_max_window_bits);
    if (extensions.find("server_no_context_takeover") != std::string::npos) {
        properties.server_context_takeover = false;
    }
    if (extensions.find("client_no_context_takeover") != std::string::npos) {
        properties.client_context_takeover = false;
    }
}

} // namespace ara::rest::impl
