#pragma once

// The process-wide registry of web-service configurations, in step with the
// REST stack's registry: whatever is added here is added there too, and an
// instance that only the REST registry knows gets a web-service
// configuration with default web-service settings on its first lookup.
//
// ConfigurationManagerType<wexa::config::Configuration> is this registry:
// its Instance() is the one ConfigurationManager of the process (defined
// only in libwexabase), and its Configure reads a web-service instance file
// (the REST instance file with the seven web-service keys) into it.
//
// The two registries' mutexes are never held together. The manager's write
// mutex orders every change across both: an Add, a Remove and a Get that
// derives an entry each hold it from their first registry to their second,
// so none of them comes between another's two steps.

#include <mutex>
#include <string>

#include "ara/rest/config/configuration_manager.h"
#include "wexa/config/configuration.h"

namespace ara::rest::config {

template <>
ConfigurationManagerType<wexa::config::Configuration>& ConfigurationManagerType<wexa::config::Configuration>::Instance();
template <>
ConfigurationManagerType<wexa::config::Configuration>::ConfigurationManagerType();
template <>
ConfigurationManagerType<wexa::config::Configuration>::Configurations::iterator
ConfigurationManagerType<wexa::config::Configuration>::Find(const std::string& id);
template <>
bool ConfigurationManagerType<wexa::config::Configuration>::Configure(const std::string& path);
template <>
wexa::config::Configuration ConfigurationManagerType<wexa::config::Configuration>::Get(const std::string& id);
template <>
void ConfigurationManagerType<wexa::config::Configuration>::Add(const wexa::config::Configuration& configuration);
template <>
bool ConfigurationManagerType<wexa::config::Configuration>::Remove(const std::string& id);

} // namespace ara::rest::config

namespace wexa::config {

class ConfigurationManager : public ara::rest::config::ConfigurationManagerType<Configuration> {
public:
    static ConfigurationManager& Instance();

    // A copy of the instance's configuration; derived from the REST
    // registry's entry (and added here) when only that one knows the id.
    // ConfigurationException "Configuration for instance '<id>' not found"
    // when neither does.
    Configuration Get(const std::string& id) override;
    // Validates, then registers or replaces the entry here and the REST
    // part in the REST registry; a failed validation changes neither.
    void Add(const Configuration& configuration) override;
    // Takes the entry out here and in the REST registry; false when
    // neither knew it.
    bool Remove(const std::string& id) override;

private:
    ConfigurationManager() = default;

    // Orders the changes across both registries: Add, Remove and a Get
    // that derives an entry. Taken before either registry's mutex, and
    // never held while another thread's work is awaited.
    std::mutex m_write_mutex;
};

} // namespace wexa::config
