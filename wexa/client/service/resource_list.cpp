#include "service/resource_list.h"

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"

namespace wexa::detail {

namespace {

constexpr const char* kWrapResources = "Could not fetch resources from service ";

// The failure of page `failed` as the caller sees it: wrapped once for
// every page before it, the innermost first.
[[noreturn]] void fail_resource_page(std::string what, const std::vector<std::string>& requests,
                                     std::size_t failed)
{
    for (std::size_t page = failed; page-- > 0;) {
        what = kWrapResources + requests[page] + ": " + what;
    }
    throw std::runtime_error(what);
}

std::optional<std::string> query_value(const ara::rest::Uri::Query& query, const char* key)
{
    if (!query.HasKey(key)) {
        return std::nullopt;
    }
    return query.GetValue(key);
}

} // namespace

ResourcePage ParseResourcePage(Service& service, const ara::rest::ogm::Object& body, const std::string& request,
                               bool reuse)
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
            service.Update(ogm::Get<ogm::Object>(body, "service"));
            // A "uri" without a host (a bare path, or one that reads as no
            // Uri) would leave the proxy and every resource made from it
            // addressing nothing: the service keeps the Uri it was fetched
            // by.
            if (own.HasHost() && !service.GetUri().HasHost()) {
                service.SetUri(own);
            }
        }
        ResourcePage page;
        page.resources = service.ParseResources(ogm::Get<ogm::Array>(body, "data"), reuse);
        if (!body.HasField("paging")) {
            return page;
        }
        const auto& paging = ogm::Get<ogm::Object>(body, "paging");
        if (!paging.HasField("next")) {
            return page;
        }
        const std::string next = ogm::Get<ogm::String>(paging, "next").GetValue();
        ara::rest::Uri link;
        try {
            link = ara::rest::Uri::Builder(next, ara::rest::GetDefaultAllocator()).ToUri();
        } catch (const std::exception& error) {
            throw std::runtime_error("invalid next link " + next + ": " + error.what());
        }
        page.has_next = true;
        page.next_limit = query_value(link.GetQuery(), "$limit");
        page.next_offset = query_value(link.GetQuery(), "$offset");
        return page;
    } catch (const std::exception& error) {
        throw std::runtime_error(kWrapResources + request + ": " + error.what());
    }
}

ResourceListResult FetchResourceList(ara::rest::Client& client, Service& service, const ResourceFetch& fetch,
                                     ara::log::Logger& logger)
{
    ResourceListResult result{Service::Resources(ara::rest::StdAllocator<std::shared_ptr<Resource>>(
                                  ara::rest::GetDefaultAllocator())),
                              std::nullopt};
    std::vector<Service::Resources> pages;
    std::vector<std::string> requests;
    std::set<std::string> offsets_requested;
    if (fetch.first.GetQuery().HasKey("$offset")) {
        offsets_requested.insert(fetch.first.GetQuery().GetValue("$offset"));
    }
    ara::rest::Uri request_uri(fetch.first);
    bool every_page_cached = true;

    while (true) {
        const std::size_t index = requests.size();
        requests.push_back(request_uri.ToString(false));
        const std::string request = requests.back();

        ResourcePage page;
        try {
            ara::rest::Request get(ara::rest::RequestMethod::kGet, request_uri);
            auto reply = client.Send(get).get();
            if (!reply) {
                throw std::runtime_error("No reply from service " + request);
            }
            if (fetch.on_reply) {
                fetch.on_reply(*reply);
            }
            const auto status = reply->GetHeader().GetStatus();
            // A 304 carries the page the ETag cache kept: it is read from
            // there, so a change on another page is still seen.
            if (status != 304) {
                every_page_cached = false;
            }
            if (status == 404) {
                if (fetch.on_gone) {
                    fetch.on_gone();
                }
                throw std::runtime_error("Could not find service " + request +
                                         " (404). Removed from service registry.");
            }
            if (status != 200 && status != 304) {
                throw std::runtime_error("Could not fetch items from service " + request + ", status code was " +
                                         std::to_string(status));
            }
            const ara::rest::ogm::Object* body = nullptr;
            try {
                body = &reply->GetObject().get();
            } catch (const std::exception& error) {
                throw std::runtime_error("Invalid response from service " + request + ": " + error.what());
            }
            page = ParseResourcePage(service, *body, request, fetch.reuse);
        } catch (const std::exception& error) {
            fail_resource_page(error.what(), requests, index);
        }

        const bool empty = page.resources.empty();
        pages.push_back(std::move(page.resources));
        if (empty || !page.has_next || !page.next_offset) {
            break;
        }
        ara::rest::Uri::Query query(request_uri.GetQuery());
        if (page.next_limit) {
            query.SetParameter("$limit", *page.next_limit);
        }
        query.SetParameter("$offset", *page.next_offset);
        result.next_page_offset = page.next_offset;
        if (fetch.page_mode) {
            break;
        }
        if (!offsets_requested.insert(*page.next_offset).second) {
            logger.LogWarn() << "Service " << service.GetUri().ToString(false) << " links back to offset "
                             << *page.next_offset << "; paging ends";
            break;
        }
        if (pages.size() >= kMaxResourcePages) {
            logger.LogWarn() << "Service " << service.GetUri().ToString(false) << " has more than "
                             << kMaxResourcePages << " pages; paging ends";
            break;
        }
        request_uri = ara::rest::Uri::Builder(request_uri).Query(query).ToUri();
    }

    if (every_page_cached) {
        throw std::runtime_error("Resources not changed, cached ETag answer received");
    }
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        for (auto& resource : *page) {
            result.resources.push_back(std::move(resource));
        }
    }
    return result;
}

} // namespace wexa::detail
