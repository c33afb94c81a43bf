#pragma once

// wexa::ServerService: one published service of a wexa::Server, the node
// whose children are resources (wexa::ServerResource). Its object has the
// fields "id", "name", "uri", "description", "port" and the arrays
// "serviceCategories", "privileges" and "versions", in that order.
//
// At the service's path it answers the resource list (paging, sorting,
// "$fields" and "$expand"; property filters and "$q" are refused 400), with
// the service object (without "privileges") unless the path ends with "/";
// its identity ("$id") is the envelope of one {"id", "uri", "name"}.
//
// The resource list shares the tree lock once the service is attached
// (wexa::Container); Add and Remove hold it to their end and hand each
// resource the service's lock, or a fresh one of its own on removal.
// Schedule runs background work on the server's executor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/router.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/base_service.h"
#include "wexa/format/version.h"
#include "wexa/server_reply.h"
#include "wexa/server_resource.h"
#include "wexa/xobject_endpoint.h"

namespace wexa {

class ServerService : public XObjectEndpoint, public BaseService<ServerResource> {
public:
    using ResourceRange = std::pair<Container<ServerResource>::iterator, Container<ServerResource>::iterator>;
    using Microseconds = std::chrono::microseconds;

    ServerService(const ara::rest::Uuid& id, const ara::rest::Uri& uri, std::string name);
    ~ServerService() override;

    XObjectType GetXObjectType() const override { return XObjectType::kService; }

    RouteList GetRoutes() override;
    void ClearRouting(ara::rest::Router& router) override;
    std::size_t GetQueryHash(const ara::rest::Uri& uri) override;
    Outcome OnQuery(const ara::rest::Uri& uri, ServerReply& reply) override;
    Outcome OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply) override;
    Outcome OnIdentity(ServerReply& reply) override;

    std::string GetDescription() override;
    // True when the value changed (the pre-property-change callback may veto).
    bool SetDescription(const std::string& description);
    std::uint16_t GetPort() override;
    bool SetPort(std::uint16_t port);

    // The arrays are written under the object's data lock, without
    // property-change callbacks.
    void SetServiceCategories(const std::vector<format::ServiceCategory>& categories);
    void AddServiceCategory(const format::ServiceCategory& category);
    // std::invalid_argument for a text that is not one lower-case word.
    void AddServiceCategory(const std::string& category);
    // Texts that fail the category pattern are skipped (logged).
    std::vector<format::ServiceCategory> GetServiceCategories() override;
    void SetPrivileges(const std::vector<std::string>& privileges);
    void AddPrivilege(const std::string& privilege);
    std::vector<std::string> GetPrivileges() override;
    // Malformed versions are skipped with a warning.
    void SetVersions(const std::vector<format::Version>& versions);
    void SetVersions(const std::vector<std::string>& versions);
    void AddVersion(const format::Version& version);
    void AddVersion(const std::string& version);
    std::vector<format::Version> GetVersions() override;

    // False for a service the server neither gives its port nor registers.
    virtual bool IsPublished() const { return true; }

    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override;
    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override;
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override;
    using BaseService<ServerResource>::FindByUuidRecursive;
    using BaseService<ServerResource>::FindByUriRecursive;

    // The list's ends, read without the lock (see wexa::Container).
    ResourceRange GetResources() { return {begin(), end()}; }
    // False for an empty pointer or a resource already in the list.
    bool Add(const std::shared_ptr<ServerResource>& resource);
    void Remove(const ara::rest::Uuid& id);

    // Runs `task` once after `delay` on the server's executor; the future
    // holds what it throws. std::domain_error "Service is detached" without
    // a server, "ScheduledTaskExecutor is not running" when it is stopped;
    // the executor's refusal of a full queue passes on.
    std::future<void> Schedule(std::function<void()>&& task, Microseconds delay);

private:
    // The service's fields without "privileges".
    ara::rest::Pointer<ara::rest::ogm::Object> PublicObject() const;
    template <typename Each>
    void RewriteArray(const char* name, Each each);
    std::vector<std::string> ArrayTexts(const char* name) const;
};

} // namespace wexa
