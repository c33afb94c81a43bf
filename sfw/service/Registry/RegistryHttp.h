#ifndef SFW_SERVICE_REGISTRY_REGISTRYHTTP_H
#define SFW_SERVICE_REGISTRY_REGISTRYHTTP_H

// The HTTP pieces the registry client and the registry monitor share.

#include "sfw/service/Registry/RegistryEndpoint.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include <istream>
#include <memory>
#include <string>

namespace sfw_service {

// A session to the endpoint with its time-outs; keep-alive as asked.
std::unique_ptr<Poco::Net::HTTPClientSession> openRegistrySession(const Wexa::Service::RegistryEndpoint& endpoint,
                                                                  bool keepAlive);

// A name or identifier as one path segment or query value.
std::string encodeRegistryComponent(const std::string& text);

// The status line and the headers, one Trace line each.
void logRegistryResponse(const Poco::Net::HTTPResponse& response);

// Reads the body to its end, at most `limit` bytes; false when it is longer
// (the rest is not read) or broke off.
bool readRegistryBody(std::istream& body, std::string& text, size_t limit);

}  // namespace sfw_service

#endif
