#pragma once

// Parts of a configuration read in place on the client's per-request path,
// where the copy the public getter returns would be made for every request.

#include "ara/rest/config/configuration.h"

namespace ara::rest::config {

struct ConfigurationReader {
    // Read on every Send, so an address set after the client is made is
    // used from the next request on.
    static const Uri& ProxyAddress(const Configuration& configuration) { return configuration.m_proxy_address; }
};

} // namespace ara::rest::config
