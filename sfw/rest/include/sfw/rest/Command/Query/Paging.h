#ifndef SFW_REST_COMMAND_QUERY_PAGING_H
#define SFW_REST_COMMAND_QUERY_PAGING_H

// "$offset" and "$limit": one page of a collection. The offset is a position
// (from the back when negative) or the id of an element; a negative limit
// pages backwards from the offset. Positions and limits are 64-bit, so no
// offset a client sends wraps around.

#include "sfw/rest/Command/Query/QueryParameter.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Command {

class RequestBase;

class Paging : public RenderCriterion {
public:
    enum PagingType : int32_t { TYPE_TOTAL = 0, TYPE_UUID = 1, TYPE_INDEX = 2 };
    enum PagingRequestType : int32_t { NONE = 0, OFFSET_LIMIT = 1, OFFSET = 2, LIMIT = 3, FORCED = 4 };

    static const uint16_t PAGING_LIMIT_DEFAULT = 25;
    static const uint16_t PAGING_LIMIT_MAX = 100;

    // From the two query texts, either of which may be empty.
    Paging(const std::string& offset, const std::string& limit);
    // Valid index paging with both values as given.
    Paging(int64_t offset, int64_t limit);
    ~Paging() override = default;

    static Paging createDefaultPaging();

    const std::string& getUUIDOffset() const { return m_uuidOffset; }
    int64_t getNumberOffset() const { return m_numberOffset; }
    int64_t getLimit() const { return m_limit; }
    PagingType getType() const { return m_type; }
    PagingRequestType getPagingRequestType() const { return m_pagingRequestType; }

    // Cuts the array to the page; returns the position the page's first
    // element had before the cut.
    int64_t applyArrayPaging(Poco::JSON::Array& array) const;

    // The "paging" object of a response that returns one page.
    static void createPagingInfo(const RequestBase& request, PagingType type, const std::string& id, int64_t offset,
                                 int64_t limit, uint64_t total, Poco::JSON::Object& out);

    // The page of `count` items: its first position and its length. For id
    // paging `idPosition` is where the id was found (0 when nowhere).
    struct Window {
        int64_t start = 0;
        int64_t length = 0;
    };
    Window window(int64_t count, int64_t idPosition) const;

private:
    void updatePagingRequestType(bool forced, bool offsetGiven, bool limitGiven);

    std::string m_uuidOffset;
    int64_t m_numberOffset = 0;
    int64_t m_limit = 0;
    PagingType m_type = TYPE_INDEX;
    PagingRequestType m_pagingRequestType = NONE;
};

}  // namespace Command
}  // namespace Wexa

#endif
