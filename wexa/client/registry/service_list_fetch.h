#pragma once

// The GET of a service registry's list, page after page.
//
// The first request is the registry Uri ("/" appended when asked and no
// caller's query is in it); every follow-up is that request with the
// "$limit" and "$offset" of the previous answer's "next" link put in place
// (replacing the parameter where the request has it, else appended). The
// walk ends at an empty page, a page without "next", a "next" without
// "$offset", an offset already requested, or after kMaxPages. With a
// caller's query naming "$offset" or "$limit" exactly one page is fetched.
//
// The pages come back later pages first (each page in its own order).
// The "$offset" of the last "next" link seen is returned with them, so
// fetches running at the same time never share it.
//
// Blocking: each request waits for its reply (bounded by the HTTP client's
// time-out). On any REST client's I/O thread that wait could stall that
// client's event loop, so the fetch refuses to start there with
// ara::rest::LogicException.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/uri.h"
#include "registry/service_list.h"

namespace ara::rest {
class Client;
class Reply;
} // namespace ara::rest

namespace wexa::detail {

// Every failure of a fetch. RegistryGone: the registry answered 404.
class FetchError : public std::runtime_error {
public:
    FetchError(const std::string& what, bool registry_gone) : std::runtime_error(what), m_registry_gone(registry_gone)
    {
    }
    bool RegistryGone() const noexcept { return m_registry_gone; }

private:
    bool m_registry_gone;
};

struct FetchOptions {
    bool query_mode = false;
    bool trailing_slash = false;
    // Called with every reply, whatever its status, with no lock held.
    std::function<void(const ara::rest::Reply&)> on_reply{};
    // Whether every page answered 304 fails as "not changed" (see
    // ListFetch; empty: it does).
    std::function<bool()> unchanged_fails{};
};

struct FetchResult {
    std::vector<ServiceDescription> services;
    std::optional<std::string> next_page_offset;
};

constexpr std::size_t kMaxPages = 10000;

// The request Uri of the first page.
ara::rest::Uri FirstRequestUri(const ara::rest::Uri& uri, const FetchOptions& options);

// FetchError with the message texts:
//   every page answered 304: "Services not changed, cached ETag answer
//   received" (a 304 page is read from the ETag cache, so a change on
//   another page is seen)
//   404: "Could not find service registry <request> (404). Removed from client."
//   other than 200: "Could not fetch items from service registry <request>, status code was:<status>"
//   envelope: see ParseServicePage
//   a failing later page: "Could not fetch services from service registry <request>: <inner>", once per
//   page before it.
FetchResult FetchServiceList(ara::rest::Client& client, const ara::rest::Uri& registry,
                             const ara::rest::Uri& request, const FetchOptions& options, ara::log::Logger& logger);

// True on the I/O thread of any REST client of this process.
bool OnRestEventThread();

} // namespace wexa::detail
