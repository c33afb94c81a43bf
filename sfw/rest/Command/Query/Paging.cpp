/*
 * Interprets the offset and limit of a request and cuts lists down to the page they describe. An
 * offset is a number or the id of an element, and a negative limit pages towards the front. The
 * constructor settles the kind of paging and its validity, window() turns it into a start and
 * length for a given count, and applyArrayPaging() carries that out on a JSON array.
 */
#include "sfw/rest/Command/Query/Paging.h"

#include "../JsonText.h"
#include "../RestLog.h"
#include "../TextParse.h"

#include <vector>

namespace Wexa {
namespace Command {

Paging::Paging(const std::string& offset, const std::string& limit)
{
    // One of the two is enough, but with neither there is no paging at all, so not even the
    // default limit is set.
    if (offset.empty() && limit.empty()) {
        m_valid = false;
        return;
    }
    bool forced = false;
    bool offsetGiven = false;
    bool limitGiven = false;
    if (!offset.empty()) {
        if (sfw_rest::isUuidText(offset)) {
            m_type = TYPE_UUID;
            m_uuidOffset = offset;
            offsetGiven = true;
        } else if (sfw_rest::parseQueryInteger(offset, m_numberOffset)) {
            offsetGiven = true;
        } else {
            m_valid = false;
        }
    }
    if (limit.empty()) {
        m_limit = PAGING_LIMIT_DEFAULT;
    } else if (!sfw_rest::parseQueryInteger(limit, m_limit)) {
        m_valid = false;
        m_limit = 0;
    } else if (m_limit == 0) {
        m_type = TYPE_TOTAL;
    } else if (m_limit > PAGING_LIMIT_MAX || m_limit < -static_cast<int64_t>(PAGING_LIMIT_MAX)) {
        SFW_REST_LOG(Poco::Message::PRIO_DEBUG,
                     "Reset paging limit to maximum allowed value (" + std::to_string(PAGING_LIMIT_MAX) + ")");
        // The sign is kept because it carries the direction; only the magnitude is cut to the
        // maximum.
        m_limit = m_limit > 0 ? PAGING_LIMIT_MAX : -static_cast<int64_t>(PAGING_LIMIT_MAX);
        forced = true;
    } else {
        limitGiven = true;
    }
    updatePagingRequestType(forced, offsetGiven, limitGiven);
}

// Takes both numbers as they are, without the limit check of the text form.
Paging::Paging(int64_t offset, int64_t limit) : m_numberOffset(offset), m_limit(limit) {}

Paging Paging::createDefaultPaging()
{
    return Paging(int64_t{0}, int64_t{PAGING_LIMIT_DEFAULT});
}

void Paging::updatePagingRequestType(bool forced, bool offsetGiven, bool limitGiven)
{
    // A cut limit wins over whatever was given, so FORCED also hides that an offset came along.
    if (forced) {
        m_pagingRequestType = FORCED;
    } else if (offsetGiven && limitGiven) {
        m_pagingRequestType = OFFSET_LIMIT;
    } else if (offsetGiven) {
        m_pagingRequestType = OFFSET;
    } else if (limitGiven) {
        m_pagingRequestType = LIMIT;
    } else {
        m_pagingRequestType = NONE;
    }
}

// Pure arithmetic on a list of `count` elements. idPosition matters for the id type only and must
// then be a valid index, as it is not checked here.
Paging::Window Paging::window(int64_t count, int64_t idPosition) const
{
    Window result;
    if (count <= 0 || m_type == TYPE_TOTAL) {
        return result;
    }
    int64_t start = 0;
    if (m_type == TYPE_UUID) {
        start = idPosition;
    } else if (m_type == TYPE_INDEX) {
        // A negative offset counts from the end: with 10 elements, -3 starts at index 7. An offset
        // still outside the list returns the Window as constructed.
        start = m_numberOffset >= 0 ? m_numberOffset : count + m_numberOffset;
        if (start < 0 || start >= count) {
            return result;
        }
    } else {
        result.length = count;
        return result;
    }
    if (m_limit >= 0) {
        result.start = start;
        // The page stops at the end of the list: 10 elements, start 7 and limit 5 give length 3.
        result.length = std::min(m_limit, count - start);
        return result;
    }
    // The magnitude of the smallest 64-bit value does not fit; any
    // magnitude beyond the list reaches its front just the same.
    const int64_t magnitude = m_limit < -count ? count : -m_limit;
    // A backward page ends at the start element and includes it. Start 7 with limit -3 covers 5 to
    // 7; start 1 with limit -5 is cut at the front and covers 0 and 1.
    if (magnitude < start + 1) {
        result.start = start - magnitude + 1;
        result.length = magnitude;
    } else {
        result.start = 0;
        result.length = start + 1;
    }
    return result;
}

// Changes the array in place and returns the index of the page's first element. An invalid paging
// leaves the array as it is and returns 0.
int64_t Paging::applyArrayPaging(Poco::JSON::Array& array) const
{
    if (array.size() == 0 || !m_valid) {
        return 0;
    }
    if (m_type == TYPE_TOTAL) {
        array.clear();
        return 0;
    }
    std::vector<Poco::Dynamic::Var> elements;
    elements.reserve(array.size());
    for (const auto& element : array) {
        if (const auto object = sfw_rest::objectOf(element)) {
            // Objects and arrays on the page are copies, so replacing their members later does not
            // reach the source elements.
            elements.emplace_back(sfw_rest::shallowCopy(*object));
        } else if (const auto nested = sfw_rest::arrayOf(element)) {
            elements.emplace_back(sfw_rest::shallowCopy(*nested));
        } else {
            elements.push_back(element);
        }
    }
    const int64_t count = static_cast<int64_t>(elements.size());
    // An id that is not found keeps position 0, so the page then begins at the front.
    int64_t idPosition = 0;
    if (m_type == TYPE_UUID && sfw_rest::objectOf(elements.front())) {
        for (int64_t i = 0; i < count; ++i) {
            const auto object = sfw_rest::objectOf(elements[static_cast<size_t>(i)]);
            if (object && sfw_rest::idTextOf(*object) == m_uuidOffset) {
                idPosition = i;
                break;
            }
        }
    }
    const Window page = window(count, idPosition);
    // A length equal to the count is possible only from index 0, so the array already is the page
    // and keeps its original elements.
    if (page.length == count) {
        return page.start;
    }
    array.clear();
    for (int64_t i = 0; i < page.length; ++i) {
        array.add(elements[static_cast<size_t>(page.start + i)]);
    }
    return page.start;
}

}  // namespace Command
}  // namespace Wexa
