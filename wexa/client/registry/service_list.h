#pragma once

// Reading a service registry's answer: the response envelope around one
// page of service descriptions, and each description.
//
// Envelope: "data" (array) and "status" (text "ok") are required; "paging"
// is optional and only the "$limit" and "$offset" of its "next" link are
// read. Description: "id", "uri" and "name" (texts) are required; an object
// without one of them is no service. "description" (text), "port" (integer
// 0..65535), "serviceCategories", "privileges", "versions" (every text at
// any depth inside) are optional. A description with a field of the wrong
// kind is skipped with a warning; the rest of the page still counts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"

namespace ara::log {
class Logger;
}
namespace ara::rest::ogm {
class Object;
}

namespace wexa::detail {

struct ServiceDescription {
    ara::rest::Uuid id;
    // As the registry sent it (it may be relative).
    std::string uri;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::uint16_t> port;
    std::vector<std::string> categories;
    std::vector<std::string> privileges;
    std::vector<std::string> versions;
    // Where the service is reached: the uri completed from the registry's
    // (host, scheme; port from "port", else the registry's, else 80).
    std::string scheme;
    std::string host;
    std::uint16_t host_port = 0;
    std::string completed_uri;
};

struct NextLink {
    std::optional<std::string> limit;
    std::optional<std::string> offset;
};

struct ServicePage {
    std::vector<ServiceDescription> services;
    // Present when "paging" has a "next" link.
    std::optional<NextLink> next;
};

// std::runtime_error "Invalid response from service registry <request>"
// without "data" (an array) or "status" (a text); "Invalid status from
// service registry <request>: <status>" for a status other than "ok";
// "Invalid paging from service registry <request>" for a "paging" that is
// no object or a "next" that is no text or no Uri (then with the reason).
ServicePage ParseServicePage(const ara::rest::ogm::Object& body, const ara::rest::Uri& registry,
                             const std::string& request, ara::log::Logger& logger);

// Empty when the object is no service description. Throws for a field of
// the wrong kind or an id that is no uuid.
std::optional<ServiceDescription> ParseServiceDescription(const ara::rest::ogm::Object& object,
                                                          const ara::rest::Uri& registry);

} // namespace wexa::detail
