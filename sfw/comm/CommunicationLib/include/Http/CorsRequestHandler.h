#pragma once

// Cross-origin resource sharing for the requests of one framework service.
// A service keeps one handler, configures it before the first request and
// calls handleRequest first for every request: a preflight is answered here,
// a cross-origin request from an allowed origin gets its allow-origin
// header, and the service goes on only when handleRequest returns true.
//
// The request's origin is compared with the configured list: a listed origin
// is echoed (with "Vary: Origin"); "*" admits every origin but is written as
// "*" and never together with credentials. Credentials are off unless
// enabled. Requested headers are answered only with configured ones.

#include <string>
#include <vector>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "Http/HeaderFields.h"

namespace Wexa::Net {

class CorsRequestHandler {
public:
    CorsRequestHandler();
    virtual ~CorsRequestHandler() = default;

    void addAllowedMethod(const std::string& allowedMethod);
    void addAllowedHeader(const std::string& allowedHeader);
    void addExposedHeader(const std::string& exposedHeader);
    void setAllowedMethods(const std::vector<std::string>& allowedMethods);
    // Replaces the list of allowed origins with this one ("*": any).
    void setAllowedOrigin(const std::string& origin);
    void addAllowedOrigin(const std::string& origin);
    void setAllowedCredentials(bool allowed);

    bool handleRequest(const Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const;
    void handlePreflightCorsRequest(const Poco::Net::HTTPServerRequest& request,
                                    Poco::Net::HTTPServerResponse& response) const;
    bool handleSimpleCorsRequest(const Poco::Net::HTTPServerRequest& request,
                                 Poco::Net::HTTPServerResponse& response) const;

private:
    // The value of Access-Control-Allow-Origin for `origin`; empty when the
    // origin is not allowed.
    std::string allowOriginFor(const std::string& origin) const;
    bool credentialsFor(const std::string& allowOrigin) const;

    std::vector<std::string> m_allowedMethods;
    std::vector<std::string> m_allowedHeaders;
    std::vector<std::string> m_exposedHeaders;
    std::vector<std::string> m_allowedOrigins;
    bool m_allowCredentials;
};

} // namespace Wexa::Net
