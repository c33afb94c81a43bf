/*
 * Runs one blocking walk over a registry's pages and joins what it finds into a FetchResult.
 * FirstRequestUri prepares the address; FetchServiceList hands it to FetchPages with callbacks
 * that parse a page, report its link and note a 404. The state of the walk is local to the call,
 * and a std::runtime_error from the walk leaves as FetchError.
 */
#include "registry/service_list_fetch.h"

#include <exception>
#include <utility>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/exception.h"
#include "ara/rest/reply.h"
#include "ara/rest/util/string_util.h"
#include "list/paged_fetch.h"

namespace wexa::detail {

namespace {

constexpr const char* kWrap = "Could not fetch services from service registry ";

bool names_paging(const ara::rest::Uri& uri)
{
    return uri.GetQuery().HasKey("$offset") || uri.GetQuery().HasKey("$limit");
}

constexpr ListTexts kServiceListTexts{"service registry",
                                      "Service registry",
                                      kWrap,
                                      " (404). Removed from client.",
                                      ", status code was:",
                                      "Services not changed, cached ETag answer received",
                                      kMaxPages};

} // namespace

ara::rest::Uri FirstRequestUri(const ara::rest::Uri& uri, const FetchOptions& options)
{
    std::string text = uri.ToString(false);
    ara::rest::Uri::Builder builder(uri);
    // In query mode the slash is held back, as it would land behind the caller's query: "?name=x"
    // would turn into "?name=x/".
    if (options.trailing_slash && !options.query_mode && !ara::rest::util::StringUtil::EndsWith(text, "/")) {
        text += "/";
        builder.SetUri(text);
    }
    return builder.ToUri();
}

FetchResult FetchServiceList(ara::rest::Client& client, const ara::rest::Uri& registry, const ara::rest::Uri& first,
                             const FetchOptions& options, ara::log::Logger& logger)
{
    // Stands outside the try below, so the refusal keeps its own type, and comes before any
    // request.
    if (OnRestEventThread()) {
        throw ara::rest::LogicException("Service list of " + registry.ToString(false) +
                                        " cannot be fetched on a REST client's event thread");
    }
    ListFetch fetch;
    fetch.first = first;
    fetch.page_mode = options.query_mode && names_paging(first);
    fetch.unchanged_fails = options.unchanged_fails;
    // An empty std::function must not be wrapped: the wrapper would test as set and throw
    // std::bad_function_call when called.
    if (options.on_reply) {
        fetch.on_reply = [&options](ara::rest::Reply& reply) { options.on_reply(reply); };
    }
    // Only a 404 tells the one who walks the registries to take this one out.
    bool gone = false;
    fetch.on_gone = [&gone] { gone = true; };

    FetchResult result;
    std::vector<std::vector<ServiceDescription>> pages;
    try {
        result.next_page_offset = FetchPages(
            client, fetch, kServiceListTexts, [&registry] { return registry.ToString(false); },
            [&](const ara::rest::ogm::Object& body, const std::string& request, bool& empty) {
                ServicePage page = ParseServicePage(body, registry, request, logger);
                PageLink link;
                if (page.next) {
                    link.has_next = true;
                    link.next_limit = page.next->limit;
                    link.next_offset = page.next->offset;
                }
                // Taken before the move in the next statement, which hands the contents of
                // page.services away.
                empty = page.services.empty();
                pages.push_back(std::move(page.services));
                return link;
            },
            logger);
    } catch (const std::runtime_error& error) {
        // Pages already parsed are dropped here: a failure on page three also discards pages one
        // and two.
        throw FetchError(error.what(), gone);
    }
    // The last page fetched goes first: pages [a, b] and [c] give c, a, b.
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        for (auto& service : *page) {
            result.services.push_back(std::move(service));
        }
    }
    return result;
}

} // namespace wexa::detail
