#include "registry/service_list_fetch.h"

#include <exception>
#include <future>
#include <set>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/exception.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/util/string_util.h"

namespace wexa::detail {

namespace {

constexpr const char* kWrap = "Could not fetch services from service registry ";

bool names_paging(const ara::rest::Uri& uri)
{
    return uri.GetQuery().HasKey("$offset") || uri.GetQuery().HasKey("$limit");
}

// The failure of page `failed` as the caller sees it: wrapped once for
// every page before it, the innermost first.
[[noreturn]] void fail(std::string what, bool registry_gone, const std::vector<std::string>& requests,
                       std::size_t failed)
{
    for (std::size_t page = failed; page-- > 0;) {
        what = kWrap + requests[page] + ": " + what;
    }
    throw FetchError(what, registry_gone);
}

const ara::rest::ogm::Object& body_of(const ara::rest::Reply& reply, const std::string& request)
{
    try {
        return reply.GetObject().get();
    } catch (const std::exception& e) {
        throw std::runtime_error("Invalid response from service registry " + request + ": " + e.what());
    }
}

} // namespace

ara::rest::Uri FirstRequestUri(const ara::rest::Uri& uri, const FetchOptions& options)
{
    std::string text = uri.ToString(false);
    ara::rest::Uri::Builder builder(uri);
    if (options.trailing_slash && !options.query_mode && !ara::rest::util::StringUtil::EndsWith(text, "/")) {
        text += "/";
        builder.SetUri(text);
    }
    return builder.ToUri();
}

FetchResult FetchServiceList(ara::rest::Client& client, const ara::rest::Uri& registry, const ara::rest::Uri& first,
                             const FetchOptions& options, ara::log::Logger& logger)
{
    if (OnRestEventThread()) {
        throw ara::rest::LogicException("Service list of " + registry.ToString(false) +
                                        " cannot be fetched on a REST client's event thread");
    }
    const bool page_mode = options.query_mode && names_paging(first);

    FetchResult result;
    std::vector<std::vector<ServiceDescription>> pages;
    std::vector<std::string> requests;
    std::set<std::string> offsets_requested;
    if (first.GetQuery().HasKey("$offset")) {
        offsets_requested.insert(first.GetQuery().GetValue("$offset"));
    }
    ara::rest::Uri request_uri(first);
    bool every_page_cached = true;

    while (true) {
        const std::size_t index = requests.size();
        requests.push_back(request_uri.ToString(false));
        const std::string& request = requests.back();

        ara::rest::Pointer<ara::rest::Reply> reply;
        try {
            ara::rest::Request get(ara::rest::RequestMethod::kGet, request_uri);
            reply = client.Send(get).get();
        } catch (const std::exception& e) {
            fail(e.what(), false, requests, index);
        }
        if (!reply) {
            fail("No reply from service registry " + request, false, requests, index);
        }
        if (options.on_reply) {
            options.on_reply(*reply);
        }
        const auto status = reply->GetHeader().GetStatus();
        // A 304 carries the page the ETag cache kept: it is read from there,
        // so a change on another page is still seen.
        if (status != 304) {
            every_page_cached = false;
        }
        if (status == 404) {
            fail("Could not find service registry " + request + " (404). Removed from client.", true, requests,
                 index);
        }
        if (status != 200 && status != 304) {
            fail("Could not fetch items from service registry " + request +
                     ", status code was:" + std::to_string(status),
                 false, requests, index);
        }

        ServicePage page;
        try {
            page = ParseServicePage(body_of(*reply, request), registry, request, logger);
        } catch (const std::exception& e) {
            // The envelope of the first page is the registry's own answer;
            // a later page's failure reads as a failed paging of the ones
            // before it.
            fail(e.what(), false, requests, index);
        }
        const bool empty = page.services.empty();
        pages.push_back(std::move(page.services));
        if (empty || !page.next) {
            break;
        }

        ara::rest::Uri::Query query(request_uri.GetQuery());
        if (page.next->limit) {
            query.SetParameter("$limit", *page.next->limit);
        }
        if (!page.next->offset) {
            break;
        }
        query.SetParameter("$offset", *page.next->offset);
        result.next_page_offset = page.next->offset;
        if (page_mode) {
            break;
        }
        if (!offsets_requested.insert(*page.next->offset).second) {
            logger.LogWarn() << "Service registry " << registry.ToString(false) << " links back to offset "
                             << *page.next->offset << "; paging ends";
            break;
        }
        if (pages.size() >= kMaxPages) {
            logger.LogWarn() << "Service registry " << registry.ToString(false) << " has more than " << kMaxPages
                             << " pages; paging ends";
            break;
        }
        request_uri = ara::rest::Uri::Builder(request_uri).Query(query).ToUri();
    }

    if (every_page_cached) {
        throw FetchError("Services not changed, cached ETag answer received", false);
    }
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        for (auto& service : *page) {
            result.services.push_back(std::move(service));
        }
    }
    return result;
}

} // namespace wexa::detail
