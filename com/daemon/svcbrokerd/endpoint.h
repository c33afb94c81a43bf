#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "oz/com/service/net/endpoint.h"

namespace oz::com::service::logging {
class Logger;
}

namespace oz::com::svcbrokerd {

// Digits the inter-process endpoint factory appends to the gateway prefix at
// most (the largest 32-bit counter).
inline constexpr std::size_t gateway_counter_digits = 10;

// "uds://" (or "auds://" when abstract) followed by the path, or the default
// when the path is empty. A text that would not fit a UNIX socket address,
// with `reserved` characters still to be appended, is a fatal incident that
// ends the process through the logger.
oz::com::service::net::Endpoint make_uds_endpoint(bool abstract, const std::string& path, const char* default_path,
                                                  oz::com::service::logging::Logger& logger, std::size_t reserved = 0);

} // namespace oz::com::svcbrokerd
