/*
 * Builds the paging part of a reply as an object graph. Each longer Init calls the next shorter
 * one and appends to its result, so the members stand in the order total, totalPages, previous,
 * next. The graph waits in m_ogm until ToOGM hands it over.
 */
#include "wexa/paging_object.h"

#include "envelope/nodes.h"

namespace wexa {

PagingObject::PagingObject(int total) : m_ogm(Init(total)) {}

PagingObject::PagingObject(int total, int total_pages) : m_ogm(Init(total, total_pages)) {}

PagingObject::PagingObject(int total, int total_pages, const ara::rest::Uri& previous, const ara::rest::Uri& next)
    : m_ogm(Init(total, total_pages, previous, next))
{
}

ara::rest::Pointer<ara::rest::ogm::Object> PagingObject::Init(int total)
{
    auto object = impl::MakeObject();
    object->Append(impl::MakeIntField("total", total));
    return object;
}

ara::rest::Pointer<ara::rest::ogm::Object> PagingObject::Init(int total, int total_pages)
{
    auto object = Init(total);
    object->Append(impl::MakeIntField("totalPages", total_pages));
    return object;
}

ara::rest::Pointer<ara::rest::ogm::Object> PagingObject::Init(int total, int total_pages,
                                                              const ara::rest::Uri& previous,
                                                              const ara::rest::Uri& next)
{
    auto object = Init(total, total_pages);
    // The decoded text: clients follow these links as they are written.
    if (const std::string& text = previous.ToString(false); !text.empty()) {
        object->Append(impl::MakeStringField("previous", text));
    }
    // Each link is left out on its own when its text is empty: an empty previous with a set next
    // gives total, totalPages and next.
    if (const std::string& text = next.ToString(false); !text.empty()) {
        object->Append(impl::MakeStringField("next", text));
    }
    return object;
}

// Moves the graph out instead of copying it, so it serves one caller; a later call has no graph to
// give.
ara::rest::Pointer<ara::rest::ogm::Object> PagingObject::ToOGM()
{
    return std::move(m_ogm);
}

} // namespace wexa
