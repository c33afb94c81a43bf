#pragma once

// The observables of the update manager (its PackageManagement service),
// the diagnostic manager (its OperationCycle State) and the key-value
// storage (a reference value of the monitor's own storage). Each reaches
// its service through a small access interface, so that the connection can
// be dropped and made anew after a death.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/ucm/PackageManagement.h"
#include "observable.h"
#include "oz/dm/dem/OperationCycle.h"

namespace platwatch {

// How long a check waits for a reply before it gives up; the wait also
// ends early when monitoring stops.
inline constexpr std::chrono::milliseconds reply_deadline{10000};
// How long init_api looks for a service before it returns; the check goes
// on looking once per cycle.
inline constexpr std::chrono::milliseconds find_deadline{2000};

class ARA_UCM_API_Interface {
public:
    using Handle = ara::ucm::proxy::PackageManagementProxy::Handle_type;
    using Versions = ara::ucm::PackageManagement::GetVersions::Output;
    virtual ~ARA_UCM_API_Interface() = default;
    virtual nx::com::Future<Versions> get_versions() = 0;
    virtual std::vector<Handle> find_service() = 0;
    virtual void create_proxy(const std::vector<Handle>& handles) = 0;
    virtual bool is_proxy_available() = 0;
};

class ARA_DM_API_Interface {
public:
    using Handle = oz::dm::dem::proxy::OperationCycleProxy::Handle_type;
    virtual ~ARA_DM_API_Interface() = default;
    virtual nx::com::Future<std::uint8_t> get_state() = 0;
    virtual std::vector<Handle> find_service() = 0;
    virtual void create_proxy(const std::vector<Handle>& handles) = 0;
    virtual bool is_proxy_available() = 0;
};

class PersistenceAccess {
public:
    virtual ~PersistenceAccess() = default;
    virtual std::uint32_t get_uint(const std::string& key) = 0;
};

class UCMObservable final : public TimeDrivenObservable {
public:
    using Api_factory = std::function<std::shared_ptr<ARA_UCM_API_Interface>()>;
    UCMObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count, std::string name,
                  std::shared_ptr<SystemCallAPI> system_call, Api_factory api_factory);
    ~UCMObservable() override;
    bool check_api() override;
    void init_api() override;
    void stop() override;

private:
    bool connect(const std::shared_ptr<ARA_UCM_API_Interface>& api);
    Api_factory m_api_factory;
    std::shared_ptr<ARA_UCM_API_Interface> m_api;
    std::mutex m_api_mutex;
};

class DMObservable final : public TimeDrivenObservable {
public:
    using Api_factory = std::function<std::shared_ptr<ARA_DM_API_Interface>()>;
    DMObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count, std::string name,
                 std::shared_ptr<SystemCallAPI> system_call, Api_factory api_factory);
    ~DMObservable() override;
    bool check_api() override;
    void init_api() override;
    void stop() override;

private:
    bool connect(const std::shared_ptr<ARA_DM_API_Interface>& api);
    Api_factory m_api_factory;
    std::shared_ptr<ARA_DM_API_Interface> m_api;
    std::mutex m_api_mutex;
};

class PMObservable final : public TimeDrivenObservable {
public:
    static constexpr const char* storage_name = "Key_Value_Platwatch";
    static constexpr const char* key = "platwatch-key-value";
    // The storage's initial data hold the same number under the key.
    static constexpr std::uint32_t reference_value = 1000;

    using Api_factory = std::function<std::shared_ptr<PersistenceAccess>(const std::string&)>;
    PMObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count, std::string name,
                 std::shared_ptr<SystemCallAPI> system_call, Api_factory api_factory);
    ~PMObservable() override;
    bool check_api() override;
    void init_api() override;
    void stop() override;

private:
    // Releases the storage after a failure: the one given, when it is still
    // in place; any with none given.
    void drop(const std::exception& error, const std::shared_ptr<PersistenceAccess>& failed);
    Api_factory m_api_factory;
    std::shared_ptr<PersistenceAccess> m_api;
    std::mutex m_api_mutex;
};

std::shared_ptr<ARA_UCM_API_Interface> make_ucm_api();
std::shared_ptr<ARA_DM_API_Interface> make_dm_api();
std::shared_ptr<PersistenceAccess> make_persistence_access(const std::string& storage_name);

} // namespace platwatch
