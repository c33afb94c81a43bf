#include "wexa/config/configuration.h"

namespace wexa::config {

Configuration::Configuration(const std::string& id)
    : ara::rest::config::Configuration(id),
      m_registry_uris(ara::rest::StdAllocator<ara::rest::Uri>(ara::rest::GetDefaultAllocator())),
      m_wexa_versions(ara::rest::StdAllocator<std::string>(ara::rest::GetDefaultAllocator()))
{
}

Configuration::Configuration(const ara::rest::config::Configuration& rest)
    : ara::rest::config::Configuration(rest),
      m_registry_uris(ara::rest::StdAllocator<ara::rest::Uri>(ara::rest::GetDefaultAllocator())),
      m_wexa_versions(ara::rest::StdAllocator<std::string>(ara::rest::GetDefaultAllocator()))
{
}

Configuration::Configuration(const std::string& id, const Configuration& other)
    : ara::rest::config::Configuration(id, other),
      m_registry_uris(ara::rest::StdAllocator<ara::rest::Uri>(ara::rest::GetDefaultAllocator())),
      m_wexa_versions(ara::rest::StdAllocator<std::string>(ara::rest::GetDefaultAllocator()))
{
    CopyWexaSettings(other);
}

Configuration::Configuration(const Configuration& other)
    : ara::rest::config::Configuration(other),
      m_registry_uris(ara::rest::StdAllocator<ara::rest::Uri>(ara::rest::GetDefaultAllocator())),
      m_wexa_versions(ara::rest::StdAllocator<std::string>(ara::rest::GetDefaultAllocator()))
{
    CopyWexaSettings(other);
}

Configuration::~Configuration() = default;

void Configuration::CopyWexaSettings(const Configuration& other)
{
    m_registry_uris.assign(other.m_registry_uris.begin(), other.m_registry_uris.end());
    m_wexa_versions.assign(other.m_wexa_versions.begin(), other.m_wexa_versions.end());
    m_cors = other.m_cors;
    m_cors_allowed_origins.assign(other.m_cors_allowed_origins.begin(), other.m_cors_allowed_origins.end());
    m_include_timestamp = other.m_include_timestamp;
    m_default_sorting_criterion = other.m_default_sorting_criterion;
    m_tls_manifest = other.m_tls_manifest;
    m_tls_library = other.m_tls_library;
}

void Configuration::SetRegistryUris(const RegistryUris& uris)
{
    m_registry_uris.assign(uris.begin(), uris.end());
}

void Configuration::AddRegistryUri(ara::rest::Uri uri)
{
    m_registry_uris.push_back(std::move(uri));
}

void Configuration::SetWexaVersions(const WexaVersions& versions)
{
    m_wexa_versions.assign(versions.begin(), versions.end());
}

void Configuration::AddWexaVersion(std::string version)
{
    m_wexa_versions.push_back(std::move(version));
}

} // namespace wexa::config
