#pragma once

// The paging part of a list reply: {"total", "totalPages", "previous",
// "next"}, the links as the Uris' decoded texts and left out when a Uri is
// empty.

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/uri.h"

namespace wexa {

class PagingObject {
public:
    explicit PagingObject(int total);
    PagingObject(int total, int total_pages);
    PagingObject(int total, int total_pages, const ara::rest::Uri& previous, const ara::rest::Uri& next);

    static ara::rest::Pointer<ara::rest::ogm::Object> Init(int total);
    static ara::rest::Pointer<ara::rest::ogm::Object> Init(int total, int total_pages);
    static ara::rest::Pointer<ara::rest::ogm::Object> Init(int total, int total_pages, const ara::rest::Uri& previous,
                                                           const ara::rest::Uri& next);

    // The held graph; an empty pointer once it was handed on.
    ara::rest::Pointer<ara::rest::ogm::Object> ToOGM();

private:
    ara::rest::Pointer<ara::rest::ogm::Object> m_ogm;
};

} // namespace wexa
