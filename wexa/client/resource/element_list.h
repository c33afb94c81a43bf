#pragma once

// The GET of a resource's element list, page after page (see
// wexa/resource.h for the walk), with the answer's envelope checks.

#include <functional>
#include <optional>
#include <string>

#include "ara/rest/uri.h"
#include "wexa/resource.h"

namespace ara::log {
class Logger;
}
namespace ara::rest {
class Client;
class Reply;
} // namespace ara::rest

namespace wexa::detail {

struct ElementPage {
    Resource::Elements elements{
        ara::rest::StdAllocator<std::shared_ptr<Element>>(ara::rest::GetDefaultAllocator())};
    std::optional<std::string> next_limit;
    std::optional<std::string> next_offset;
    bool has_next = false;
};

struct ElementListResult {
    Resource::Elements elements;
    std::optional<std::string> next_page_offset;
};

// One answer body read as a page of `resource` (request text `request`):
// std::runtime_error "Invalid response from resource <request>" without
// "data" or "status"; every later failure (a status other than "ok", a
// "data" that is no array, a "paging" or "next" of the wrong kind) as
// "Could not fetch elements from resource <request>: <detail>". A
// "resource" object in the body is applied to the resource.
ElementPage ParseElementPage(Resource& resource, const ara::rest::ogm::Object& body, const std::string& request,
                             bool reuse);

struct ElementFetch {
    ara::rest::Uri first;
    bool page_mode = false;
    bool reuse = false;
    // Called with every reply before its status is looked at.
    std::function<void(ara::rest::Reply&)> on_reply;
    // Called for a 404 before it is reported.
    std::function<void()> on_gone;
};

ElementListResult FetchElementList(ara::rest::Client& client, Resource& resource, const ElementFetch& fetch,
                                   ara::log::Logger& logger);

} // namespace wexa::detail
