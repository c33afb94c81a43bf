#pragma once

// A service's resource list: one answer body read as a page, and the walk
// of every page (list/paged_fetch.h) with the texts of a resource list.

#include <string>

#include "list/paged_fetch.h"
#include "wexa/service.h"

namespace wexa::detail {

using ResourcePage = ListPage<Service::Resources>;

// One answer body read as a page of `service` (request text `request`):
// std::runtime_error "Invalid response from service <request>" without
// "data" or "status", "Invalid status from service <request>:<status>" for
// a status other than "ok"; every later failure (a "data" that is no array,
// a "service" that is no object, a "paging" or "next" of the wrong kind or
// a "next" that is no Uri) as "Could not fetch resources from service
// <request>: <detail>". A "service" object is applied to the service's
// fields, which does not mark it loaded: `described` (when given) is set,
// and the caller marks it once the list is in place.
ResourcePage ParseResourcePage(Service& service, const ara::rest::ogm::Object& body, const std::string& request,
                               bool reuse, bool* described = nullptr);

ListResult<Service::Resources> FetchResourceList(ara::rest::Client& client, Service& service,
                                                 const ListFetch& fetch, ara::log::Logger& logger, bool& described);

} // namespace wexa::detail
