#pragma once

// wexa::Resource: the client-side proxy of one resource of a remote service,
// whose children are element proxies. It fetches the element list (every
// page), merges it into the kept list (the objects already held keep their
// identity, the parent's add and remove callbacks hear what came and went),
// creates elements on the server (PUT on the resource's Uri, the element's
// Uri then taken from "Location"), deletes them (DELETE on the element's
// Uri) and changes many at once (POST of changed fields with a query).
//
// Paging: the first request is the resource's Uri; each follow-up is that
// request with the "$limit" and "$offset" of the previous answer's "next"
// link put in place. The walk ends at an empty page, a page without "next",
// a "next" without "$offset", an offset already requested (logged) or after
// detail::kMaxElementPages (logged). A query naming "$offset" or "$limit"
// fetches exactly one page. Later pages come first in the list.
//
// ETag: a page answered 304 is read from the body the REST client's cache
// kept, so a change on another page is still seen; when every page answers
// 304 the fetch fails ("Element not changed, cached ETag answer received")
// and Refresh keeps the list as it was. A 404 marks the resource new and
// takes it out of its service (through the parent's RemoveChild). A
// successful Refresh marks the resource loaded.
//
// Only the direct objects of "data" are elements; one with a field of the
// wrong kind (or an id that is no Uuid, a "port" outside 1..65535) is
// skipped with a warning and the rest of the page counts.
//
// Locks: the container's lock guards the list only; no request, no
// application callback runs while this class holds it. Lookups return
// shared pointers (snapshots), GetElements(bool) a copy of the list.
// Fetches throw ara::rest::LogicException on a REST client's I/O thread
// (Refresh included: it would wait there).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "wexa/base_resource.h"
#include "wexa/element.h"
#include "wexa/xobject.h"

namespace wexa {

class ElementQuery;

namespace detail {
constexpr std::size_t kMaxElementPages = 10000;
}

class Resource : public XObject, public BaseResource<Element> {
public:
    using Elements = Container<Element>::List;

    Resource(const std::shared_ptr<ara::rest::Client>& client, const ara::rest::Uuid& id, const ara::rest::Uri& uri,
             const std::string& name);
    ~Resource() override;

    using Container<Element>::GetSize;
    // Fetches first while the resource is not loaded.
    std::size_t GetChildCount() const override;

    // A copy of the kept list; fetched first when `fetch` or while empty.
    Elements GetElements(bool fetch);
    // The list at `uri` (every page, see above); not merged. `query_mode`:
    // the Uri carries a caller's query (no "/" appended). `reuse`: elements
    // already kept are returned as the kept objects. std::runtime_error for
    // every failure (see the README for the texts).
    Elements GetElements(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash);
    // The list selected by the query (kept objects reused, not merged); the
    // next-page offset is stored in the query.
    Elements GetElements(ElementQuery& query, bool slash);

    // An element proxy from an object with "id", "uri" and "name" (texts);
    // empty for any other object.
    std::shared_ptr<Element> ParseElement(const ara::rest::ogm::Object& object);
    // Every element object found at any depth of the array.
    Elements ParseElements(const ara::rest::ogm::Array& array, bool reuse);

    // A notified element list: parsed and merged, the resource loaded.
    bool Update(const ara::rest::ogm::Array& source) override;
    using XObject::Update;
    int GetObjectType() const override;
    bool Fetch() override;
    // The whole list fetched and merged; false (logged) on any failure, the
    // kept list then as it was.
    bool Refresh(bool slash) override;

    // A new element is created on the server (PUT, 201 with "Location"
    // required) before it joins the list; one that is not new joins at once.
    bool Add(const std::shared_ptr<Element>& element, bool fetch_if_empty);
    // A new element leaves the list without a request; any other is deleted
    // on the server first (200 or 404 with status "ok"). Either way it
    // leaves without parent and client and runs no remove callback (the
    // caller knows). A refusal answers false and keeps the element in the
    // list with its parent and client.
    bool Remove(const std::shared_ptr<Element>& element);
    // One POST of the fields on the resource's Uri with the query; on a 200
    // the list is fetched again. Empty fields send nothing (true).
    bool UpdateElements(const ElementQuery& query, const ara::rest::Pointer<ara::rest::ogm::Object>& fields);
    // The template's changed fields without "id" and "uri".
    bool UpdateElements(const ElementQuery& query, const std::shared_ptr<Element>& element);

    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override;
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override;
    // Never fetches.
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override;
    // Fetches first when `fetch` and the list is empty.
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri, bool fetch);
    using Container<Element>::FindByUuidRecursive;
    using Container<Element>::FindByUriRecursive;
    std::shared_ptr<BaseXObject> FindKnownByUri(const std::string& uri) override;
    // Remove of the element (a new one leaves without a request).
    bool RemoveChild(const std::shared_ptr<BaseXObject>& child) override;

    // A new element proxy with the resource's client, no parent, not kept.
    virtual std::shared_ptr<Element> MakeElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                                                 std::string name);

    std::string GetDescription() override;
    bool SetDescription(const std::string& description);

    // The "$offset" of the last "next" link a fetch of this resource saw.
    std::string GetNextPageOffset() const;

private:
    void MergeList(const Elements& fetched);
    // The list fetch; `next_offset` gets this fetch's own next-page offset
    // (empty when its last answer had none).
    Elements FetchList(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash, std::string& next_offset);
    std::shared_ptr<Resource> Self();

    mutable std::mutex m_offset_mutex;
    std::string m_next_page_offset;
    // Claims `element` for this thread's PUT or DELETE; false while another
    // thread's is in flight, which answers for it instead.
    bool BeginExchange(const Element& element);
    void EndExchange(const Element& element);

    // The elements whose PUT or DELETE is in flight, guarded by the list
    // lock: a second Add or Remove of one of them at the same time answers
    // false instead of creating or deleting it again.
    std::vector<const Element*> m_in_flight;
};

} // namespace wexa
