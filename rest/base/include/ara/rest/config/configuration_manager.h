#pragma once

// The process-wide store of instance configurations, keyed by identifier.
// One store per process for each configuration type: Instance() is defined
// only inside librestbase, so the REST server, the REST client and the
// web-service libraries of a process, dlopen'ed or not, all reach the one
// made there. An entry stays until Remove takes it out.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"

namespace ara::rest::config {

template <typename T>
class ConfigurationManagerType {
public:
    using Configurations = std::vector<T, StdAllocator<T>>;

    static ConfigurationManagerType& Instance();

    // Reads a REST instance file (a JSON array of instance objects) and
    // Adds each entry in order. false, with nothing read, when `path` is
    // empty or cannot be opened; ConfigurationException for contents that
    // do not parse or do not fit (entries before the faulty one stay).
    bool Configure(const std::string& path);

    // A copy of the entry with this identifier; ConfigurationException
    // "Configuration for instance '<id>' not found" when there is none.
    virtual T Get(const std::string& id);
    // Validates `configuration` (its exception leaves the store unchanged),
    // then replaces the entry with the same identifier or appends a copy.
    virtual void Add(const T& configuration);
    // Changes the entry with this identifier in place, in one step under
    // the store's lock: what another thread changed in it since a Get
    // stays, where a copy changed and given back to Add would undo it.
    // `change` runs under that lock (it must not call the store); the
    // changed entry is validated before it replaces the entry (the
    // exception leaves it unchanged). false when there is no such entry.
    // Not virtual: a registry that keeps another in step (the web-service
    // one) has no in-place change, and a call on it fails to link rather
    // than changing one registry behind the other's back.
    bool Update(const std::string& id, const std::function<void(T&)>& change);
    // Takes the entry with this identifier out; false when there is none.
    virtual bool Remove(const std::string& id);

    ConfigurationManagerType(const ConfigurationManagerType&) = delete;
    ConfigurationManagerType& operator=(const ConfigurationManagerType&) = delete;

protected:
    ConfigurationManagerType();
    ~ConfigurationManagerType() = default;

    // The first entry with this identifier, or the end; the caller holds
    // the mutex.
    typename Configurations::iterator Find(const std::string& id);

private:
    std::mutex m_mutex;
    Configurations m_configurations;
};

extern template class ConfigurationManagerType<Configuration>;

} // namespace ara::rest::config
