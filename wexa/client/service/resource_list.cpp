#include "service/resource_list.h"

#include <exception>
#include <stdexcept>

#include "ara/rest/ogm/get.h"

namespace wexa::detail {

namespace {

constexpr const char* kWrapResources = "Could not fetch resources from service ";

constexpr ListTexts kResourceListTexts{"service",
                                       "Service",
                                       kWrapResources,
                                       " (404). Removed from service registry.",
                                       ", status code was ",
                                       "Resources not changed, cached ETag answer received",
                                       kMaxResourcePages};

} // namespace

ResourcePage ParseResourcePage(Service& service, const ara::rest::ogm::Object& body, const std::string& request,
                               bool reuse, bool* described)
{
    namespace ogm = ara::rest::ogm;
    if (!body.HasField("data") || !body.HasField("status")) {
        throw std::runtime_error("Invalid response from service " + request);
    }
    std::string status;
    try {
        status = ogm::Get<ogm::String>(body, "status").GetValue();
    } catch (const std::exception&) {
        throw std::runtime_error("Invalid response from service " + request);
    }
    if (status != "ok") {
        throw std::runtime_error("Invalid status from service " + request + ":" + status);
    }
    try {
        if (body.HasField("service")) {
            const auto own = service.GetUri();
            // Not XObject::Update: a service marked loaded before its list
            // is merged would answer GetSize from the list not there yet.
            service.BaseXObject::Update(ogm::Get<ogm::Object>(body, "service"));
            if (described != nullptr) {
                *described = true;
            }
            // A "uri" without a host (a bare path, or one that reads as no
            // Uri) would leave the proxy and every resource made from it
            // addressing nothing: the service keeps the Uri it was fetched
            // by.
            if (own.HasHost() && !service.GetUri().HasHost()) {
                service.SetUri(own);
            }
        }
        ResourcePage page;
        page.items = service.ParseResources(ogm::Get<ogm::Array>(body, "data"), reuse);
        page.link = ReadPageLink(body);
        return page;
    } catch (const std::exception& error) {
        throw std::runtime_error(kWrapResources + request + ": " + error.what());
    }
}

ListResult<Service::Resources> FetchResourceList(ara::rest::Client& client, Service& service,
                                                 const ListFetch& fetch, ara::log::Logger& logger, bool& described)
{
    return FetchList<Service::Resources>(
        client, fetch, kResourceListTexts, [&service] { return service.GetUri().ToString(false); },
        [&](const ara::rest::ogm::Object& body, const std::string& request) {
            return ParseResourcePage(service, body, request, fetch.reuse, &described);
        },
        logger);
}

} // namespace wexa::detail
