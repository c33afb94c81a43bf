#pragma once

// What the session control needs of the installer: one transaction at a
// time on a phase directory, leaving a result code behind, with the
// installation log and the cancellation flag of the current session.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "service/install_log.h"
#include "service/result_code.h"

namespace ara::ucm {

class Installer_configuration;

namespace hv {
class Device_finder;
}

namespace version {
class Version_manager;
}

namespace task {

class Task_controller {
public:
    virtual ~Task_controller() = default;
    virtual void cancel() = 0;
    virtual bool is_cancelled() const = 0;
    virtual void reset() = 0;
};

class Task_controller_impl final : public Task_controller {
public:
    void cancel() override { flag.store(true); }
    bool is_cancelled() const override { return flag.load(); }
    void reset() override { flag.store(false); }

private:
    std::atomic<bool> flag{false};
};

} // namespace task

class Installer {
public:
    virtual ~Installer() = default;

    // Runs one transaction on the directory and leaves its result behind.
    virtual void execute(Transaction_type type, const std::string& path) = 0;

    // A new session starts a new installation log for it.
    virtual void set_session(std::uint32_t id) = 0;
    virtual std::uint32_t get_session() const = 0;
    virtual Result_code get_result() const = 0;
    virtual std::shared_ptr<log::Logger> get_logger() const = 0;
    virtual std::shared_ptr<Installer_configuration> get_configuration() const = 0;
    virtual void set_task_controller(std::unique_ptr<task::Task_controller> controller) = 0;
    virtual task::Task_controller* get_task_controller() const = 0;
    // The hypervisor and root partitions; installers without devices ignore it.
    virtual void set_device_finder(std::shared_ptr<hv::Device_finder>) {}
};

class Installer_factory {
public:
    using Creator = std::shared_ptr<Installer> (*)(std::shared_ptr<Installer_configuration>,
                                                   std::shared_ptr<version::Version_manager>);

    // Knows "ucm".
    Installer_factory();

    // std::runtime_error "Object type is not found for the name '<type>'"
    // for a type it does not know.
    std::shared_ptr<Installer> create(const std::string& type, std::shared_ptr<Installer_configuration> configuration,
                                      std::shared_ptr<version::Version_manager> versions) const;

private:
    std::map<std::string, Creator> creators;
};

} // namespace ara::ucm
