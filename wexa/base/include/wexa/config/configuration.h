#pragma once

// One web-service instance configuration: the REST instance configuration
// plus the web-service settings. The web-service settings are not
// validated; Validate is the REST part's own.
//
// CORS is off unless configured; an origin list names the origins that may
// send credentials (without one, any origin, never with credentials).

#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/uri.h"

namespace wexa::config {

class Configuration : public ara::rest::config::Configuration {
public:
    using RegistryUris = std::vector<ara::rest::Uri, ara::rest::StdAllocator<ara::rest::Uri>>;
    using WexaVersions = std::vector<std::string, ara::rest::StdAllocator<std::string>>;

    static constexpr bool kCors = false;
    static constexpr bool kIncludeTimestamp = false;

    // REST defaults and web-service defaults.
    explicit Configuration(const std::string& id);
    // The REST part copied, its id included; web-service defaults.
    explicit Configuration(const ara::rest::config::Configuration& rest);
    // Every setting of `other`, REST and web-service, under a new id.
    Configuration(const std::string& id, const Configuration& other);
    Configuration(const Configuration& other);
    Configuration& operator=(const Configuration& other) = default;
    ~Configuration() override;

    const RegistryUris& GetRegistryUris() const { return m_registry_uris; }
    void SetRegistryUris(const RegistryUris& uris);
    void AddRegistryUri(ara::rest::Uri uri);
    const WexaVersions& GetWexaVersions() const { return m_wexa_versions; }
    void SetWexaVersions(const WexaVersions& versions);
    void AddWexaVersion(std::string version);
    using Origins = WexaVersions;
    const Origins& GetCorsAllowedOrigins() const { return m_cors_allowed_origins; }
    void AddCorsAllowedOrigin(std::string origin) { m_cors_allowed_origins.push_back(std::move(origin)); }
    bool GetCors() const { return m_cors; }
    void SetCors(bool cors) { m_cors = cors; }
    bool GetIncludeTimestamp() const { return m_include_timestamp; }
    void SetIncludeTimestamp(bool include) { m_include_timestamp = include; }
    const std::string& GetDefaultSortingCriterion() const { return m_default_sorting_criterion; }
    void SetDefaultSortingCriterion(const std::string& criterion) { m_default_sorting_criterion = criterion; }
    std::string GetTlsManifest() const { return m_tls_manifest; }
    void SetTlsManifest(const std::string& path) { m_tls_manifest = path; }
    std::string GetTlsLibrary() const { return m_tls_library; }
    void SetTlsLibrary(const std::string& path) { m_tls_library = path; }

private:
    void CopyWexaSettings(const Configuration& other);

    RegistryUris m_registry_uris;
    WexaVersions m_wexa_versions;
    bool m_cors = kCors;
    Origins m_cors_allowed_origins{ara::rest::StdAllocator<std::string>(ara::rest::GetDefaultAllocator())};
    bool m_include_timestamp = kIncludeTimestamp;
    std::string m_default_sorting_criterion;
    std::string m_tls_manifest;
    std::string m_tls_library;
};

} // namespace wexa::config
