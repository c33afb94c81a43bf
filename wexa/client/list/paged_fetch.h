#pragma once

// The GET of a proxy's child list, page after page (see wexa/resource.h and
// wexa/service.h for the walk): one loop for every kind of list, the kind's
// texts and its page parser handed in.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"

namespace ara::log {
class Logger;
}
namespace ara::rest {
class Client;
class Reply;
} // namespace ara::rest

namespace wexa::detail {

// Where a page's "paging" object says the next page is.
struct PageLink {
    std::optional<std::string> next_limit;
    std::optional<std::string> next_offset;
    bool has_next = false;
};

// The "next" link of `body` ("paging" and "next" both optional). Throws for
// a "paging" or "next" of the wrong kind and, as "invalid next link <next>:
// <detail>", for a "next" that is no Uri; the caller wraps the text.
PageLink ReadPageLink(const ara::rest::ogm::Object& body);

template <class Items>
struct ListPage {
    Items items{typename Items::allocator_type(ara::rest::GetDefaultAllocator())};
    PageLink link;
};

template <class Items>
struct ListResult {
    Items items{typename Items::allocator_type(ara::rest::GetDefaultAllocator())};
    std::optional<std::string> next_page_offset;
};

// What one kind of list says in its errors and log lines.
struct ListTexts {
    // "No reply from <owner> <request>", "Could not find <owner> ...".
    const char* owner;
    // The log lines' "<Owner> <uri> links back to offset ...".
    const char* owner_title;
    // Put before the request text of every page before a failed one.
    const char* wrap;
    // After "Could not find <owner> <request>" for a 404.
    const char* gone;
    // Between "Could not fetch items from <owner> <request>" and the status
    // of any other answer but 200 and 304.
    const char* status_was;
    // The failure when every page answered 304.
    const char* not_changed;
    std::size_t max_pages;
};

struct ListFetch {
    ara::rest::Uri first;
    // One page only (a caller's query named "$offset" or "$limit").
    bool page_mode = false;
    bool reuse = false;
    // Called with every reply before its status is looked at.
    std::function<void(ara::rest::Reply&)> on_reply;
    // Called for a 404 before it is reported.
    std::function<void()> on_gone;
    // Asked when every page answered 304: whether that fails the walk as
    // "not changed" (empty: it does). Not while another refresh of the same
    // list is in flight: its pages are the ones the ETag cache answered
    // from and it has not merged them yet, so this walk reads them there.
    std::function<bool()> unchanged_fails;
};

// Reads one answer body (request text given), keeps the page's items and
// answers its link and whether the page was empty.
using PageReader = std::function<PageLink(const ara::rest::ogm::Object& body, const std::string& request,
                                          bool& empty)>;

// The walk: every page's request, status and envelope checks; answers the
// last next-page offset seen. `owner_uri` names the owner in log lines (read
// when a line is written, after the pages so far were applied).
std::optional<std::string> FetchPages(ara::rest::Client& client, const ListFetch& fetch, const ListTexts& texts,
                                      const std::function<std::string()>& owner_uri, const PageReader& read_page,
                                      ara::log::Logger& logger);

// The walk with the pages' items put together, later pages first.
template <class Items, class Parse>
ListResult<Items> FetchList(ara::rest::Client& client, const ListFetch& fetch, const ListTexts& texts,
                            const std::function<std::string()>& owner_uri, Parse&& parse, ara::log::Logger& logger)
{
    std::vector<Items> pages;
    ListResult<Items> result;
    result.next_page_offset = FetchPages(
        client, fetch, texts, owner_uri,
        [&](const ara::rest::ogm::Object& body, const std::string& request, bool& empty) {
            ListPage<Items> page = parse(body, request);
            empty = page.items.empty();
            pages.push_back(std::move(page.items));
            return page.link;
        },
        logger);
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        for (auto& item : *page) {
            result.items.push_back(std::move(item));
        }
    }
    return result;
}

} // namespace wexa::detail
