#pragma once

// A resource's element list: one answer body read as a page, and the walk
// of every page (list/paged_fetch.h) with the texts of an element list.

#include <string>

#include "list/paged_fetch.h"
#include "wexa/resource.h"

namespace wexa::detail {

using ElementPage = ListPage<Resource::Elements>;

// One answer body read as a page of `resource` (request text `request`):
// std::runtime_error "Invalid response from resource <request>" without
// "data" or "status"; every later failure (a status other than "ok", a
// "data" that is no array, a "paging" or "next" of the wrong kind) as
// "Could not fetch elements from resource <request>: <detail>". A
// "resource" object in the body is applied to the resource.
ElementPage ParseElementPage(Resource& resource, const ara::rest::ogm::Object& body, const std::string& request,
                             bool reuse);

ListResult<Resource::Elements> FetchElementList(ara::rest::Client& client, Resource& resource,
                                                const ListFetch& fetch, ara::log::Logger& logger);

} // namespace wexa::detail
