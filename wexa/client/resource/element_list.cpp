#include "resource/element_list.h"

#include <exception>
#include <stdexcept>

#include "ara/rest/ogm/get.h"

namespace wexa::detail {

namespace {

constexpr const char* kWrapElements = "Could not fetch elements from resource ";

constexpr ListTexts kElementListTexts{"resource",
                                      "Resource",
                                      kWrapElements,
                                      " (404). Removed from service.",
                                      ", status code was ",
                                      "Element not changed, cached ETag answer received",
                                      kMaxElementPages};

} // namespace

ElementPage ParseElementPage(Resource& resource, const ara::rest::ogm::Object& body, const std::string& request,
                             bool reuse)
{
    namespace ogm = ara::rest::ogm;
    if (!body.HasField("data") || !body.HasField("status")) {
        throw std::runtime_error("Invalid response from resource " + request);
    }
    try {
        const std::string status = ogm::Get<ogm::String>(body, "status").GetValue();
        if (status != "ok") {
            throw std::runtime_error("invalid status from resource " + request + ": " + status);
        }
        if (body.HasField("resource")) {
            resource.Update(ogm::Get<ogm::Object>(body, "resource"));
        }
        ElementPage page;
        page.items = resource.ParseElements(ogm::Get<ogm::Array>(body, "data"), reuse);
        page.link = ReadPageLink(body);
        return page;
    } catch (const std::exception& error) {
        throw std::runtime_error(kWrapElements + request + ": " + error.what());
    }
}

ListResult<Resource::Elements> FetchElementList(ara::rest::Client& client, Resource& resource,
                                                const ListFetch& fetch, ara::log::Logger& logger)
{
    return FetchList<Resource::Elements>(
        client, fetch, kElementListTexts, [&resource] { return resource.GetUri().ToString(false); },
        [&](const ara::rest::ogm::Object& body, const std::string& request) {
            return ParseElementPage(resource, body, request, fetch.reuse);
        },
        logger);
}

} // namespace wexa::detail
