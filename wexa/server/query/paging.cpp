// Paging of the listed objects by position or by the "id" of the first
// object of the page, forwards or (with a negative limit) backwards, and the
// links to the neighbouring pages.

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "wexa/base_query_handler.h"

namespace wexa {

namespace {

// "$limit" as a signed 32-bit number with stream rules: leading blanks
// skipped, the reading stops at the first character that is no part of the
// number ("7x" reads 7); nothing readable, or out of range, is refused.
std::int64_t ReadLimit(const std::string& text)
{
    // The 32-bit target sets the accepted range: 2147483647 is read, and 2147483648 makes the
    // stream fail.
    std::istringstream in(text);
    std::int32_t value = 0;
    in >> value;
    // An overflowing number leaves the nearest 32-bit value behind and sets the fail bit, so only
    // the stream's state tells it from a real limit.
    if (in.fail()) {
        throw ara::rest::InvalidArgumentException("Failed to convert string '" + text + "'");
    }
    return value;
}

// An empty text counts as digits, so "$offset=" goes to HandleIndexPaging, where std::stoi refuses
// it.
bool IsDigitsOnly(const std::string& text)
{
    for (const char c : text) {
        // std::isdigit is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes; hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// An "id" that is there but is no string makes Get throw, so HasField alone does not guarantee
// that this returns.
std::string IdOf(const ara::rest::ogm::Object& object)
{
    return ara::rest::ogm::Get<ara::rest::ogm::String>(object, "id").GetValue();
}

using PagedList = BaseQueryHandler::ObjectList;

// The count is bounded to 0..n, so callers may pass a position past the end or a negative
// difference: 40 on 30 objects drops all 30, and -7 drops none.
void DropFront(PagedList& list, std::int64_t count)
{
    const auto n = static_cast<std::int64_t>(list.size());
    list.erase(list.begin(), list.begin() + std::min(std::max<std::int64_t>(count, 0), n));
}

// A count at or above the size leaves the list alone, and a negative one empties it.
void KeepFront(PagedList& list, std::int64_t count)
{
    if (static_cast<std::int64_t>(list.size()) > count) {
        list.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    }
}

} // namespace

void BaseQueryHandler::HandlePaging(ObjectList& list)
{
    const auto& query = m_uri.GetQuery();
    // Taken before any return, so that a count-only answer still has its total.
    m_total = list.size();
    const bool has_limit = query.HasKey("$limit");
    const std::int64_t requested = has_limit ? ReadLimit(query.GetValue("$limit")) : m_default_limit;
    // Only a "$limit=0" in the query asks for the count. Returning here also keeps a zero size
    // away from the division below, and leaves "$offset" unread.
    if (has_limit && requested == 0) {
        m_paged = true;
        m_count_only = true;
        list.clear();
        return;
    }
    m_limit = requested;
    if (m_max_limit != kNoMaxLimit) {
        // A backward page is bounded like a forward one.
        m_limit = std::clamp<std::int64_t>(requested, -std::int64_t{m_max_limit}, m_max_limit);
    }
    // Negating in 64 bits matters for -2147483648, whose positive value does not fit into 32.
    const std::int64_t size = m_limit < 0 ? -m_limit : m_limit;
    const bool has_offset = query.HasKey("$offset");
    if (static_cast<std::uint64_t>(size) < m_total) {
        // When one page could hold everything, m_paged stays unset, yet a given offset is still
        // applied below: ten objects with "$offset=4" and a size of 25 give positions 4 to 9.
        m_paged = true;
    } else if (!has_offset) {
        return;
    }
    m_total = list.size();
    if (has_offset) {
        m_offset = query.GetValue("$offset");
    }
    // Division rounded up: 30 objects by 7 are (30 + 6) / 7 = 5 pages, and an empty list has 0.
    const std::uint64_t pages = (m_total + static_cast<std::uint64_t>(size) - 1) / static_cast<std::uint64_t>(size);
    m_total_pages = static_cast<std::int32_t>(std::min<std::uint64_t>(pages, std::numeric_limits<std::int32_t>::max()));
    // A leading '-' means "from the last object" on a backward page only. With a forward limit
    // "-5" is not all digits and is looked up as an id.
    if (m_limit < 0 && !m_offset.empty() && m_offset[0] == '-') {
        HandleIndexPaging(list, true);
    } else if (IsDigitsOnly(m_offset)) {
        HandleIndexPaging(list, false);
    } else {
        HandleIdPaging(list);
    }
}

// A forward page starts at the offset; a backward page ends with it, so "next" then points to
// lower positions and "previous" to higher ones. The objects keep their list order either way.
void BaseQueryHandler::HandleIndexPaging(ObjectList& list, bool from_end)
{
    const auto n = static_cast<std::int64_t>(list.size());
    // std::stoi refuses an empty offset and one beyond 32 bits.
    const std::int64_t o = from_end ? n - 1 : std::stoi(m_offset);
    const std::int64_t l = m_limit;
    if (l > 0) {
        if (o > 0) {
            m_previous_offset = std::to_string(std::max<std::int64_t>(o - l, 0));
        }
        if (o + l < n) {
            m_next_offset = std::to_string(o + l);
        }
        // The front goes first, since KeepFront counts from the page's first object: offset 25 and
        // limit 10 of 30 drop 25 and leave 5.
        DropFront(list, o);
        KeepFront(list, l);
        return;
    }
    const std::int64_t size = -l;
    // With 30 objects and size 10, offset 15 gives 25; offset 25 would give 35, so the last
    // position, 29, is used instead.
    if (o + size < n) {
        m_previous_offset = std::to_string(o + size);
    } else if (o < n - 1) {
        m_previous_offset = std::to_string(n - 1);
    }
    if (o - size >= 0) {
        m_next_offset = std::to_string(o - size);
    }
    if (o < n) {
        // Cutting behind the offset comes first, then all but the last `size` go: offset 15 and
        // size 10 keep 16, drop 6 and leave 6 to 15. Near the start the difference is negative and
        // nothing is dropped.
        KeepFront(list, o + 1);
        DropFront(list, static_cast<std::int64_t>(list.size()) - size);
    } else {
        list.clear();
    }
}

void BaseQueryHandler::HandleIdPaging(ObjectList& list)
{
    std::size_t i = 0;
    while (i < list.size()) {
        // Objects without an "id" ahead of the match are erased, so that the index arithmetic
        // below lands on objects with one. `i` stays put after an erase because the next object
        // has moved into its place.
        if (!list[i]->HasField("id")) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (IdOf(*list[i]) == m_offset) {
            break;
        }
        ++i;
    }
    const auto n = static_cast<std::int64_t>(list.size());
    const auto at = static_cast<std::int64_t>(i);
    // An unknown id gives an empty page without neighbours.
    if (at == n) {
        list.clear();
        return;
    }
    const std::int64_t l = m_limit;
    if (l > 0) {
        if (at >= 1) {
            // Read before DropFront shifts the list. At index 12 with limit 5 it is the object at
            // 7; at index 2 it is the first one.
            m_previous_offset = IdOf(*list[static_cast<std::size_t>(at > l ? at - l : 0)]);
            DropFront(list, at);
        }
        if (static_cast<std::int64_t>(list.size()) <= l) {
            return;
        }
        // The page now begins at index 0, so index l is the first object behind it.
        m_next_offset = IdOf(*list[static_cast<std::size_t>(l)]);
        KeepFront(list, l);
        return;
    }
    const std::int64_t size = -l;
    if (at + size < n) {
        m_previous_offset = IdOf(*list[static_cast<std::size_t>(at + size)]);
    } else if (at < n - 1) {
        m_previous_offset = IdOf(*list.back());
    }
    KeepFront(list, at + 1);
    const auto left = static_cast<std::int64_t>(list.size());
    if (left <= size) {
        return;
    }
    // Read before the drop: for index 12 and size 5, 13 objects are left, index 7 starts the next
    // page, and dropping 8 leaves 8 to 12.
    m_next_offset = IdOf(*list[static_cast<std::size_t>(left - size - 1)]);
    DropFront(list, left - size);
}

// Built from path and query alone, so a link carries no scheme or host. The limit written is
// m_limit as HandlePaging bounded it, not the one asked for.
ara::rest::Uri BaseQueryHandler::MakePagingUri(const std::string& offset) const
{
    ara::rest::Uri::Builder builder(ara::rest::GetDefaultAllocator());
    builder.Path(m_uri.GetPath()).Query(m_uri.GetQuery());
    ara::rest::Uri& link = builder;
    ara::rest::Uri::Query query(link.GetQuery());
    query.SetParameter("$offset", offset);
    link.SetQuery(query);
    link.ValidateUriLength();
    query.SetParameter("$limit", std::to_string(m_limit));
    link.SetQuery(query);
    link.ValidateUriLength();
    return builder.ToUri();
}

ara::rest::Uri BaseQueryHandler::MakePreviousUri() const
{
    // An empty offset is the mark for "no such page" and yields an empty Uri.
    if (m_previous_offset.empty()) {
        return ara::rest::Uri(ara::rest::GetDefaultAllocator());
    }
    return MakeLinkOrNone(m_previous_offset);
}

ara::rest::Uri BaseQueryHandler::MakeLinkOrNone(const std::string& offset) const
{
    // A valid request near the Uri limit still gets its page: only the link
    // that would be too long is left out.
    try {
        return MakePagingUri(offset);
    } catch (const ara::rest::InvalidArgumentException&) {
        return ara::rest::Uri(ara::rest::GetDefaultAllocator());
    }
}

ara::rest::Uri BaseQueryHandler::MakeNextUri() const
{
    if (m_next_offset.empty()) {
        return ara::rest::Uri(ara::rest::GetDefaultAllocator());
    }
    return MakeLinkOrNone(m_next_offset);
}

} // namespace wexa
