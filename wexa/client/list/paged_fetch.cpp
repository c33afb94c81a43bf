/*
 * Walks a paged list by GET, following each reply's next link until a page is empty, no offset is
 * given, one page was all that was asked for, an offset repeats or the page limit is reached. The
 * reader callback takes the items from each body; the walk itself keeps the offsets already asked
 * for and the request texts, which put an error in the context of the pages before it. A walk
 * answered wholly by 304 can still fail at the end, after its pages were read.
 */
#include "list/paged_fetch.h"

#include <exception>
#include <set>
#include <stdexcept>

#include "ara/log/logger.h"
#include "ara/rest/client.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"

namespace wexa::detail {

namespace {

// The failure of page `failed` as the caller sees it: wrapped once for
// every page before it, the innermost first.
[[noreturn]] void fail_list_page(std::string what, const char* wrap, const std::vector<std::string>& requests,
                                 std::size_t failed)
{
    // With failed = 2 the loop takes page 1, then page 0, so the text names request 0, request 1
    // and then the error; with failed = 0 the text stays as it is.
    for (std::size_t page = failed; page-- > 0;) {
        what = wrap + requests[page] + ": " + what;
    }
    throw std::runtime_error(what);
}

std::optional<std::string> link_parameter(const ara::rest::Uri::Query& query, const char* key)
{
    if (!query.HasKey(key)) {
        return std::nullopt;
    }
    return query.GetValue(key);
}

} // namespace

PageLink ReadPageLink(const ara::rest::ogm::Object& body)
{
    namespace ogm = ara::rest::ogm;
    PageLink link;
    if (!body.HasField("paging")) {
        return link;
    }
    const auto& paging = ogm::Get<ogm::Object>(body, "paging");
    if (!paging.HasField("next")) {
        return link;
    }
    const std::string next = ogm::Get<ogm::String>(paging, "next").GetValue();
    ara::rest::Uri uri;
    try {
        uri = ara::rest::Uri::Builder(next, ara::rest::GetDefaultAllocator()).ToUri();
    } catch (const std::exception& error) {
        throw std::runtime_error("invalid next link " + next + ": " + error.what());
    }
    // Set even when the link has no "$offset"; FetchPages needs both to go on.
    link.has_next = true;
    link.next_limit = link_parameter(uri.GetQuery(), "$limit");
    link.next_offset = link_parameter(uri.GetQuery(), "$offset");
    return link;
}

std::optional<std::string> FetchPages(ara::rest::Client& client, const ListFetch& fetch, const ListTexts& texts,
                                      const std::function<std::string()>& owner_uri, const PageReader& read_page,
                                      ara::log::Logger& logger)
{
    const std::string owner = texts.owner;
    // "<Owner> " goes to the log as one piece, so the line reads as before.
    const std::string owner_title = std::string(texts.owner_title) + " ";
    std::optional<std::string> next_page_offset;
    std::size_t pages = 0;
    std::vector<std::string> requests;
    std::set<std::string> offsets_requested;
    // Seeded with the starting offset, so a link back to the first page counts as a repeat.
    if (fetch.first.GetQuery().HasKey("$offset")) {
        offsets_requested.insert(fetch.first.GetQuery().GetValue("$offset"));
    }
    ara::rest::Uri request_uri(fetch.first);
    bool every_page_cached = true;

    while (true) {
        // Taken before the push, so it is this page's own index, and a failure is wrapped only by
        // the pages before it.
        const std::size_t index = requests.size();
        requests.push_back(request_uri.ToString(false));
        const std::string request = requests.back();

        PageLink link;
        bool empty = true;
        try {
            ara::rest::Request get(ara::rest::RequestMethod::kGet, request_uri);
            auto reply = client.Send(get).get();
            if (!reply) {
                throw std::runtime_error("No reply from " + owner + " " + request);
            }
            if (fetch.on_reply) {
                fetch.on_reply(*reply);
            }
            const auto status = reply->GetHeader().GetStatus();
            // A 304 carries the page the ETag cache kept: the page is read
            // from it, so a change on another page is still seen.
            if (status != 304) {
                every_page_cached = false;
            }
            if (status == 404) {
                if (fetch.on_gone) {
                    fetch.on_gone();
                }
                throw std::runtime_error("Could not find " + owner + " " + request + texts.gone);
            }
            if (status != 200 && status != 304) {
                throw std::runtime_error("Could not fetch items from " + owner + " " + request + texts.status_was +
                                         std::to_string(status));
            }
            const ara::rest::ogm::Object* body = nullptr;
            try {
                body = &reply->GetObject().get();
            } catch (const std::exception& error) {
                throw std::runtime_error("Invalid response from " + owner + " " + request + ": " + error.what());
            }
            // The body belongs to the reply, which ends with this block, so the reader must take
            // what it keeps during the call.
            link = read_page(*body, request, empty);
        } catch (const std::exception& error) {
            fail_list_page(error.what(), texts.wrap, requests, index);
        }

        ++pages;
        if (empty || !link.has_next || !link.next_offset) {
            break;
        }
        // Starts from the current query, so other parameters carry over: "$limit=10&$offset=0"
        // with a next offset of 10 and no limit becomes "$limit=10&$offset=10".
        ara::rest::Uri::Query query(request_uri.GetQuery());
        if (link.next_limit) {
            query.SetParameter("$limit", *link.next_limit);
        }
        query.SetParameter("$offset", *link.next_offset);
        // Recorded before the three stops below, so the caller gets the offset of the page not
        // fetched. After a walk that runs out of links it still holds the last offset followed,
        // and it is empty only if no link was.
        next_page_offset = link.next_offset;
        if (fetch.page_mode) {
            break;
        }
        // The insert fails for an offset already requested, which ends a cycle of links that would
        // otherwise run to the page limit.
        if (!offsets_requested.insert(*link.next_offset).second) {
            logger.LogWarn() << owner_title << owner_uri() << " links back to offset "
                             << *link.next_offset << "; paging ends";
            break;
        }
        // With max_pages = 3 the third page is still read, and the walk ends before a fourth
        // request.
        if (pages >= texts.max_pages) {
            logger.LogWarn() << owner_title << owner_uri() << " has more than " << texts.max_pages
                             << " pages; paging ends";
            break;
        }
        request_uri = ara::rest::Uri::Builder(request_uri).Query(query).ToUri();
    }

    // One page with a status other than 304 is enough to make the walk succeed.
    if (every_page_cached && (!fetch.unchanged_fails || fetch.unchanged_fails())) {
        throw std::runtime_error(texts.not_changed);
    }
    return next_page_offset;
}

} // namespace wexa::detail
