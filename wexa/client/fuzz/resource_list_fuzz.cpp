// Any answer body of a service's resource list: the page either reads or is
// refused with std::runtime_error; every resource read from it is a direct
// object of "data" with an id and a Uri completed from the service's (host
// and port), parented to the service; merged, the list holds each object
// once, and a second read with reuse gives back the listed objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "fuzz/json_body.h"
#include "service/resource_list.h"
#include "wexa/service.h"

namespace {

void check_resources(const wexa::Service::Resources& resources, const std::shared_ptr<wexa::Service>& service,
                     unsigned long items)
{
    if (resources.size() > items) {
        std::abort();
    }
    for (const auto& resource : resources) {
        if (!resource || resource->GetParent() != service || !resource->GetUri().HasHost() ||
            !resource->GetUri().HasPort() || resource->GetUuid().IsNull()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto body = wexa::fuzz::ReadJsonBody(data, size);
    if (!body) {
        return 0;
    }
    const auto service = ara::rest::MakeSharedPointer<wexa::Service>(
        nullptr, ara::rest::Uuid("00000000-0000-4000-8000-000000000002"),
        ara::rest::Uri::Builder("http://127.0.0.1:8080/svc").ToUri(), "svc");
    const std::string request = "http://127.0.0.1:8080/svc/";
    try {
        const auto page = wexa::detail::ParseResourcePage(*service, *body, request, false);
        const auto items = ara::rest::ogm::Get<ara::rest::ogm::Array>(*body, "data").GetSize();
        check_resources(page.items, service, items);
        if (page.link.next_offset && !page.link.has_next) {
            std::abort();
        }
        service->Merge(page.items);
        const auto listed = service->GetChildren();
        std::set<const wexa::Resource*> seen;
        for (const auto& resource : listed) {
            if (!seen.insert(resource.get()).second || resource->IsDeleted()) {
                std::abort();
            }
        }
        const auto again = wexa::detail::ParseResourcePage(*service, *body, request, true);
        check_resources(again.items, service, items);
        for (const auto& resource : again.items) {
            if (seen.count(resource.get()) == 0) {
                // Not kept: only a resource whose match the merge folded
                // into an earlier one of the same page is new here.
                bool matched = false;
                for (const auto& kept : listed) {
                    matched = matched || kept->GetUuid() == resource->GetUuid() ||
                              wexa::detail::UriMatches(kept->GetUri(), resource->GetUri());
                }
                if (matched) {
                    std::abort();
                }
            }
        }
    } catch (const std::runtime_error&) {
    } catch (const ara::rest::RestException&) {
        // A "data" of another kind than an array.
    }
    return 0;
}
