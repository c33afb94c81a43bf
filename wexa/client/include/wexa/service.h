#pragma once

// wexa::Service: the client-side proxy of one service of a web-service
// server, whose children are resource proxies. It fetches the resource list
// from the service's Uri (every page), merges it into the kept list (the
// objects already held keep their identity; the service's add and remove
// callbacks hear only what came and went) and applies the notifications of
// a subscription ("data": the resource list, "service": the service's own
// fields).
//
// Paging: the first request is the service's Uri ("/" appended outside a
// caller's query); each follow-up is that request with the "$limit" and
// "$offset" of the previous answer's "next" link put in place (replacing
// the parameter where the request has it, else appended). The walk ends at
// an empty page, a page without "next", a "next" without "$offset", an
// offset already requested (logged) or after detail::kMaxResourcePages
// (logged). A query naming "$offset" or "$limit" fetches exactly one page.
// Later pages come first in the list.
//
// A 304 (the REST client's ETag cache) fails the fetch, so Refresh keeps
// the list as it was. A 404 marks the service new and takes it out of its
// registry (through the parent's RemoveChild).
//
// Locks: the container's lock guards the list only; no request and no
// application callback runs while this class holds it. Lookups descend into
// a copy of the list and return shared pointers; GetResources(bool) returns
// a copy. Fetches throw ara::rest::LogicException on a REST client's I/O
// thread (Refresh included: it would wait there).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "wexa/base_service.h"
#include "wexa/resource.h"
#include "wexa/xobject.h"

namespace wexa {

class ResourceQuery;

namespace detail {
constexpr std::size_t kMaxResourcePages = 10000;
}

class Service : public XObject, public BaseService<Resource> {
public:
    using Resources = Container<Resource>::List;

    Service(const std::shared_ptr<ara::rest::Client>& client, const ara::rest::Uuid& id, const ara::rest::Uri& uri,
            const std::string& name);
    ~Service() override;

    using Container<Resource>::GetSize;
    // Fetches first while the service is not loaded (its answer carried no
    // "service" object yet, nor came an update or a subscription).
    std::size_t GetChildCount() const override;

    // A copy of the kept list; fetched first when `fetch` or while empty.
    Resources GetResources(bool fetch);
    // The list at `uri` (every page, see above); not merged. `query_mode`:
    // the Uri carries a caller's query (no "/" appended). `reuse`: resources
    // already kept are returned as the kept objects. std::runtime_error for
    // every failure (texts in the README).
    Resources GetResources(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash);
    // The list selected by the query (kept objects reused, not merged); the
    // query gets this fetch's next-page offset (empty when it saw none).
    Resources GetResources(ResourceQuery& query, bool slash);

    // A resource proxy from an object with "id", "uri" and "name" (texts),
    // its Uri completed from the service's; empty for any other object.
    // Throws for a field of the wrong kind or an id that is no uuid.
    std::shared_ptr<Resource> ParseResource(const ara::rest::ogm::Object& object);
    // Every resource object of the array; one that fails is skipped with a
    // warning, so the rest of the page still counts.
    Resources ParseResources(const ara::rest::ogm::Array& array, bool reuse);

    // A notified resource list: parsed and merged, the service loaded.
    bool Update(const ara::rest::ogm::Array& source) override;
    using XObject::Update;
    int GetObjectType() const override;
    bool Fetch() override;
    // The whole list fetched and merged; false (logged) on any failure, the
    // kept list then as it was.
    bool Refresh(bool slash) override;

    // Makes the service the resource's parent and its client the service's;
    // true when it joined the list (the post-add callback is told).
    bool Add(const std::shared_ptr<Resource>& resource);
    // Takes the resource out without a callback, clearing its parent and
    // client; false when it is not listed.
    bool Remove(const std::shared_ptr<Resource>& resource);
    bool Remove(const ara::rest::Uuid& id);

    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override;
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override;
    // Never fetches.
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override;
    // Fetches first when `fetch` and the list is empty (here and below).
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri, bool fetch);
    using Container<Resource>::FindByUuidRecursive;
    using Container<Resource>::FindByUriRecursive;
    std::shared_ptr<BaseXObject> FindKnownByUri(const std::string& uri) override;
    // Remove of the resource (a resource's 404 asks for it).
    bool RemoveChild(const std::shared_ptr<BaseXObject>& child) override;

    // "data" (an array) merged as the list, "service" (an object) applied to
    // the service's fields, both on the notification worker.
    NotificationHandler GetNotificationHandler() override;

    std::string GetDescription() override;
    bool SetDescription(const std::string& description);
    // The low 16 bits of the stored number.
    std::uint16_t GetPort() override;
    bool SetPort(std::uint16_t port);
    std::vector<std::string> GetPrivileges() override;
    void AddPrivilege(const std::string& privilege);
    std::vector<format::Version> GetVersions() override;
    void AddVersion(const format::Version& version);
    // A text that reads as version 0.0.0 is not added.
    void AddVersion(const std::string& version);
    // Entries that are no lower-case word are skipped (logged).
    std::vector<format::ServiceCategory> GetServiceCategories() override;
    void AddServiceCategory(const format::ServiceCategory& category);
    // std::invalid_argument for a text that is not one lower-case word.
    void AddServiceCategory(const std::string& category);

    // The "$offset" of the last "next" link a fetch of this service saw.
    std::string GetNextPageOffset() const;

private:
    void MergeList(const Resources& fetched);
    // The walk; `described` tells whether an answer carried the "service"
    // object (applied, the service not yet marked loaded).
    Resources FetchList(const ara::rest::Uri& uri, bool query_mode, bool reuse, bool slash,
                        std::string& next_offset, bool& described);
    void AppendToArray(const char* field, const std::string& text);
    std::vector<std::string> ArrayTexts(const char* field) const;
    std::shared_ptr<Service> Self();

    mutable std::mutex m_offset_mutex;
    std::string m_next_page_offset;
};

} // namespace wexa
