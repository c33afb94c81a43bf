#pragma once

// The GET of a service's resource list, page after page (see wexa/service.h
// for the walk), with the answer's envelope checks.

#include <functional>
#include <optional>
#include <string>

#include "ara/rest/uri.h"
#include "wexa/service.h"

namespace ara::log {
class Logger;
}
namespace ara::rest {
class Client;
class Reply;
} // namespace ara::rest

namespace wexa::detail {

struct ResourcePage {
    Service::Resources resources{
        ara::rest::StdAllocator<std::shared_ptr<Resource>>(ara::rest::GetDefaultAllocator())};
    std::optional<std::string> next_limit;
    std::optional<std::string> next_offset;
    bool has_next = false;
};

struct ResourceListResult {
    Service::Resources resources;
    std::optional<std::string> next_page_offset;
};

// One answer body read as a page of `service` (request text `request`):
// std::runtime_error "Invalid response from service <request>" without
// "data" or "status", "Invalid status from service <request>:<status>" for
// a status other than "ok"; every later failure (a "data" that is no array,
// a "service" that is no object, a "paging" or "next" of the wrong kind or
// a "next" that is no Uri) as "Could not fetch resources from service
// <request>: <detail>". A "service" object is applied to the service.
ResourcePage ParseResourcePage(Service& service, const ara::rest::ogm::Object& body, const std::string& request,
                               bool reuse);

struct ResourceFetch {
    ara::rest::Uri first;
    bool page_mode = false;
    bool reuse = false;
    // Called with every reply before its status is looked at.
    std::function<void(ara::rest::Reply&)> on_reply;
    // Called for a 404 before it is reported.
    std::function<void()> on_gone;
};

ResourceListResult FetchResourceList(ara::rest::Client& client, Service& service, const ResourceFetch& fetch,
                                     ara::log::Logger& logger);

} // namespace wexa::detail
