#include "wexa/config/configuration_manager.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "ara/rest/exception.h"
#include "config/configuration_manager_seam.h"
#include "config/instance_file.h"

namespace ara::rest::config {

using WexaConfiguration = wexa::config::Configuration;

// The registry of web-service configurations is the derived manager, so
// that every way in (Instance of either class, Configure) reaches the one
// that keeps the REST registry in step.
template <>
ConfigurationManagerType<WexaConfiguration>& ConfigurationManagerType<WexaConfiguration>::Instance()
{
    return wexa::config::ConfigurationManager::Instance();
}

template <>
ConfigurationManagerType<WexaConfiguration>::ConfigurationManagerType()
    : m_configurations(StdAllocator<WexaConfiguration>(GetDefaultAllocator()))
{
}

template <>
ConfigurationManagerType<WexaConfiguration>::Configurations::iterator
ConfigurationManagerType<WexaConfiguration>::Find(const std::string& id)
{
    return std::find_if(m_configurations.begin(), m_configurations.end(),
                        [&id](const WexaConfiguration& configuration) { return configuration.GetId() == id; });
}

template <>
bool ConfigurationManagerType<WexaConfiguration>::Configure(const std::string& path)
{
    // Read without the mutex; each entry takes it in the (virtual) Add.
    return wexa::config::ReadInstanceFile(path, [this](const WexaConfiguration& c) { Add(c); });
}

template <>
WexaConfiguration ConfigurationManagerType<WexaConfiguration>::Get(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    const auto it = Find(id);
    if (it == m_configurations.end()) {
        throw ConfigurationException("Configuration for instance '" + id + "' not found");
    }
    return *it;
}

template <>
void ConfigurationManagerType<WexaConfiguration>::Add(const WexaConfiguration& configuration)
{
    configuration.Validate();
    std::lock_guard lock(m_mutex);
    if (const auto it = Find(configuration.GetId()); it != m_configurations.end()) {
        *it = configuration;
    } else {
        m_configurations.push_back(configuration);
    }
}

template <>
bool ConfigurationManagerType<WexaConfiguration>::Remove(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    const auto it = Find(id);
    if (it == m_configurations.end()) {
        return false;
    }
    // The last entry fills the gap: ids are unique and nothing reads the
    // order. An erase moved every entry behind it, and a configuration has
    // no move but a copy of all its texts, so a registry that let its
    // hundreds of hosts go paid in the square of their number.
    if (it != m_configurations.end() - 1) {
        *it = m_configurations.back();
    }
    m_configurations.pop_back();
    return true;
}

} // namespace ara::rest::config

namespace wexa::config {

namespace detail {
namespace {

std::mutex hook_mutex;
std::function<void(RegistryStep, const std::string&)> registry_step_hook;

void Step(RegistryStep step, const std::string& id)
{
    std::function<void(RegistryStep, const std::string&)> hook;
    {
        const std::lock_guard guard(hook_mutex);
        hook = registry_step_hook;
    }
    if (hook) {
        hook(step, id);
    }
}

} // namespace

void SetRegistryStepHook(std::function<void(RegistryStep, const std::string& id)> hook)
{
    const std::lock_guard guard(hook_mutex);
    registry_step_hook = std::move(hook);
}

} // namespace detail

using Base = ara::rest::config::ConfigurationManagerType<Configuration>;
using RestRegistry = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>;

ConfigurationManager& ConfigurationManager::Instance()
{
    static ConfigurationManager instance;
    return instance;
}

Configuration ConfigurationManager::Get(const std::string& id)
{
    try {
        return Base::Get(id);
    } catch (const ara::rest::ConfigurationException&) {
        // Not here: derived from the REST registry below, whose Get throws
        // the same text when it does not know the id either.
    }
    std::lock_guard lock(m_write_mutex);
    // An Add on another thread may have come in since the look above; its
    // content stands, the derived defaults must not replace it.
    try {
        return Base::Get(id);
    } catch (const ara::rest::ConfigurationException&) {
    }
    // The REST part came from the REST registry, which therefore needs no
    // write: writing it back could undo a newer Add's REST part there.
    Configuration derived(RestRegistry::Instance().Get(id));
    detail::Step(detail::RegistryStep::derived, id);
    Base::Add(derived);
    return derived;
}

// Add and Remove hold the write mutex across both registries, as a Get that
// derives does: a Remove between a derive's look at the REST registry and
// its add here left an entry only this registry knew, and one between an
// Add's two writes an entry only the REST registry knew (a later Get then
// derived defaults over the added content).
void ConfigurationManager::Add(const Configuration& configuration)
{
    std::lock_guard lock(m_write_mutex);
    Base::Add(configuration);
    detail::Step(detail::RegistryStep::added_here, configuration.GetId());
    RestRegistry::Instance().Add(configuration);
}

bool ConfigurationManager::Remove(const std::string& id)
{
    std::lock_guard lock(m_write_mutex);
    const bool here = Base::Remove(id);
    const bool there = RestRegistry::Instance().Remove(id);
    return here || there;
}

} // namespace wexa::config
