/*
 * Writes the paging part of an answer: offset, limit, total, number of pages and the links to the
 * previous and next page. The signs of offset and limit select one of four ways to step, as a
 * negative offset counts from the end and a negative limit walks towards the front. The links
 * repeat the request's other query parameters, encoded again.
 */
#include "sfw/rest/Command/Query/Paging.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/ResponseObject.h"

#include "../RestLog.h"

#include <cctype>

namespace Wexa {
namespace Command {

namespace {

using Wide = __int128;

// Query text of a link: what would end or change the parameter ("&", "=",
// "+", "#", "%", blanks, controls, non-ASCII and the like) is percent-encoded
// again, so the link means what the request meant.
std::string encodeQueryText(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // The conversion is needed for bytes above 127: a negative char is not allowed in
        // isalnum() and would give a wrong index into the hex digits.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::string_view("-._~$,:/@!'()*;").find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            // High half first, then the low half: "&" is 0x26 and becomes "%26".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string decimal(Wide value)
{
    // The standard to_string() has no form for the 128-bit type, hence the narrowing.
    return std::to_string(static_cast<long long>(value));
}

}  // namespace

void Paging::createPagingInfo(const RequestBase& request, PagingType type, const std::string& id, int64_t offset,
                              int64_t limit, uint64_t total, Poco::JSON::Object& out)
{
    if (type == TYPE_TOTAL) {
        out.set(ResponseObject::FIELD_PAGING_TOTAL, static_cast<Poco::UInt64>(total));
        return;
    }
    if (type != TYPE_UUID && type != TYPE_INDEX) {
        return;
    }
    if (!id.empty()) {
        out.set(ResponseObject::FIELD_PAGING_OFFSET_ID, id);
    }
    out.set(ResponseObject::FIELD_PAGING_OFFSET, static_cast<Poco::Int64>(offset));
    out.set(ResponseObject::FIELD_PAGING_LIMIT, static_cast<Poco::Int64>(limit));

    // Wide arithmetic: no offset, limit or total a request brings overflows.
    const Wide off = offset;
    const Wide lim = limit;
    const Wide tot = static_cast<Wide>(total);
    const Wide next = off + lim;
    const Wide last = tot - 1;
    Wide prev = 0;
    bool hasNext = false;
    // Forward from the front: total 25, offset 10 and limit 10 give previous 0 and next 20, which
    // exists because the last index is 24.
    if (off >= 0 && lim >= 0) {
        prev = std::max<Wide>(off - lim, 0);
        hasNext = last >= next;
    } else if (off >= 0) {
        // Subtracting the negative limit moves towards the end, held at the last index. Offset 24
        // with limit -10 gives previous 24, the same page, and next 14.
        prev = std::min<Wide>(off - lim, last);
        hasNext = next >= 0;
    } else if (lim >= 0) {
        // Offset from the end, walking towards it: with total 25, offset -15 and limit 10,
        // previous is -25 and next -5. A next of 0 or more would have passed the end.
        prev = std::max<Wide>(off - lim, -tot);
        hasNext = next < 0;
    } else {
        // Previous stops at -1, the last element, since 0 would mean the front of the list.
        prev = off - lim < 0 ? off - lim : -1;
        hasNext = next >= -tot;
    }
    bool hasPrev = false;
    // Outside the list neither link is written. An empty list always lands here, as its last index
    // is -1.
    if (off < -tot || off > last) {
        hasNext = false;
        // The client's query: an empty page.
        SFW_REST_LOG(Poco::Message::PRIO_DEBUG,
                     "Paging offset value " + decimal(off) + " outside of range. (" + decimal(-tot) + "..." +
                         decimal(last) + ")");
    } else {
        // Clamping gives back the offset itself when the page is already the outermost one, so
        // equality means there is no previous page.
        hasPrev = prev != off;
    }

    Wide pages = 0;
    if (lim == 0) {
        pages = 1;
        SFW_REST_LOG(Poco::Message::PRIO_DEBUG, "Cannot apply paging for a limit value of 0");
    } else {
        const Wide size = lim < 0 ? -lim : lim;
        // Division rounding up: 25 elements at 10 a page make 3 pages.
        pages = (tot + size - 1) / size;
        if (hasPrev || hasNext) {
            // The number of elements lying before this page in the direction of walking, counted
            // from the front for a positive limit and from the end for a negative one.
            Wide distance = 0;
            if (off >= 0 && lim > 0) {
                distance = off;
            } else if (off >= 0) {
                distance = tot - 1 - off;
            } else if (lim > 0) {
                distance = tot + off;
            } else {
                distance = -off - 1;
            }
            const Wide front = distance % size;
            const Wide end = (tot - front) % size;
            // An offset off the page grid leaves a partial page at both ends, which may need one
            // page more. Total 25, size 10 and offset 3 make pages of 3, 10, 10 and 2, so 4;
            // offset 8 makes 8, 10 and 7, still 3.
            if (front > 0 && end > 0 && front + end <= size) {
                ++pages;
            }
        }
    }

    std::string extra;
    for (const auto& parameter : request.getUri().getQueryParameters()) {
        // Left out because the head of the link brings its own offset and limit.
        if (parameter.first == UrlPath::QUERY_PAGING_OFFSET || parameter.first == UrlPath::QUERY_PAGING_LIMIT) {
            continue;
        }
        extra += "&" + encodeQueryText(parameter.first) + "=" + encodeQueryText(parameter.second);
    }
    out.set(ResponseObject::FIELD_PAGING_TOTAL, static_cast<Poco::UInt64>(total));
    out.set(ResponseObject::FIELD_PAGING_TOTAL_PAGES, static_cast<Poco::UInt64>(pages));

    const UrlPath& path = request.getUrlPath();
    std::string base = "/";
    if (!path.getService().empty()) {
        base += path.getService();
        if (!path.getResource().empty()) {
            base += "/" + path.getResource();
        }
    }
    // The limit keeps its sign, so following a link goes on in the same direction. The text ends
    // right after the offset's "=", ready for the number.
    const std::string head = base + "?" + UrlPath::QUERY_PAGING_LIMIT + "=" + decimal(lim) + "&" +
                             UrlPath::QUERY_PAGING_OFFSET + "=";
    if (hasPrev) {
        out.set(ResponseObject::FIELD_PAGING_PREVIOUS, head + decimal(prev) + extra);
    }
    if (hasNext) {
        out.set(ResponseObject::FIELD_PAGING_NEXT, head + decimal(next) + extra);
    }
}

}  // namespace Command
}  // namespace Wexa
