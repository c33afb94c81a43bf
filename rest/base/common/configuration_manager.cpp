/*
 * Holds the configurations in one shared list, searched by id. Configure feeds each parsed entry
 * to Add, which validates it and then replaces the entry of that id or appends it, so a file that
 * fails halfway leaves its earlier entries stored. Get hands out a copy, and the list is touched
 * only with m_mutex held.
 */
#include "ara/rest/config/configuration_manager.h"

#include <algorithm>

#include "ara/rest/exception.h"
#include "configuration_loader.h"

namespace ara::rest::config {

template <typename T>
ConfigurationManagerType<T>& ConfigurationManagerType<T>::Instance()
{
    static ConfigurationManagerType instance;
    return instance;
}

template <typename T>
ConfigurationManagerType<T>::ConfigurationManagerType() : m_configurations(StdAllocator<T>(GetDefaultAllocator()))
{
}

// Takes no lock itself: the caller must hold m_mutex, for as long as it uses the iterator.
template <typename T>
typename ConfigurationManagerType<T>::Configurations::iterator ConfigurationManagerType<T>::Find(const std::string& id)
{
    return std::find_if(m_configurations.begin(), m_configurations.end(),
                        [&id](const T& configuration) { return configuration.GetId() == id; });
}

template <typename T>
bool ConfigurationManagerType<T>::Configure(const std::string& path)
{
    // The file is read and parsed without the mutex; each entry takes it in Add.
    return ConfigurationLoader::ReadFile(path, [this](const Configuration& configuration) { Add(configuration); });
}

template <typename T>
T ConfigurationManagerType<T>::Get(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    const auto it = Find(id);
    if (it == m_configurations.end()) {
        throw ConfigurationException("Configuration for instance '" + id + "' not found");
    }
    return *it;
}

template <typename T>
void ConfigurationManagerType<T>::Add(const T& configuration)
{
    configuration.Validate();
    std::lock_guard lock(m_mutex);
    if (const auto it = Find(configuration.GetId()); it != m_configurations.end()) {
        *it = configuration;
    } else {
        m_configurations.push_back(configuration);
    }
}

template <typename T>
bool ConfigurationManagerType<T>::Update(const std::string& id, const std::function<void(T&)>& change)
{
    std::lock_guard lock(m_mutex);
    const auto it = Find(id);
    if (it == m_configurations.end()) {
        return false;
    }
    // The change is made on a copy, so if change or Validate throws, the entry stays as it was.
    // Both run with m_mutex held.
    T changed = *it;
    change(changed);
    changed.Validate();
    *it = std::move(changed);
    return true;
}

template <typename T>
bool ConfigurationManagerType<T>::Remove(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    const auto it = Find(id);
    if (it == m_configurations.end()) {
        return false;
    }
    m_configurations.erase(it);
    return true;
}

// The templates are defined in this source file, so this line is what makes them available to
// other files for Configuration.
template class ConfigurationManagerType<Configuration>;

} // namespace ara::rest::config
