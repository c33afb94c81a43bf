#include "endpoint.h"

#include <stdexcept>

#include "incidents.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::svcbrokerd {

oz::com::service::net::Endpoint make_uds_endpoint(bool abstract, const std::string& path, const char* default_path,
                                                  oz::com::service::logging::Logger& logger, std::size_t reserved)
{
    std::string text = abstract ? "auds://" : "uds://";
    text += path.empty() ? std::string(default_path) : path;
    // sun_path holds 108 bytes: a terminating NUL or the leading NUL of an
    // abstract name, so at most 106 characters after the scheme.
    const std::size_t limit = abstract ? 113 : 112;
    if (text.size() + reserved > limit) {
        logger.log(incidents::socket_path_too_long);
        logger.terminate();
        // Only reached with a logger whose terminate returns.
        throw std::length_error(incidents::socket_path_too_long.text);
    }
    return oz::com::service::net::Endpoint::from_string(text);
}

} // namespace oz::com::svcbrokerd
