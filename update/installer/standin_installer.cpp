// Installing packages is not part of this build. The installer of type
// "ucm" keeps the session, its installation log and the cancellation flag
// as the session control expects, and answers every transaction with a
// failure that says so, in the installation log and in the daemon's log.

#include <mutex>
#include <sstream>

#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "installer/installer.h"

namespace ara::ucm {

namespace {

constexpr std::uint8_t error_level = 2;

class Standin_installer final : public Installer {
public:
    explicit Standin_installer(std::shared_ptr<Installer_configuration> config) : configuration(std::move(config)) {}

    void execute(Transaction_type type, const std::string& path) override
    {
        std::ostringstream line;
        line << "Transaction '" << type << "' on " << path << " refused: installation is not available in this build";
        ara::log::LogError() << "Installer: " << line.str();
        if (const auto log = get_logger()) {
            log->write_line(error_level, line.str());
        }
        const std::lock_guard guard(mutex);
        result = Result_code::general_install_error;
        if (controller) {
            controller->reset();
        }
    }

    void set_session(std::uint32_t id) override
    {
        std::shared_ptr<log::Logger> log;
        try {
            log = std::make_shared<log::Logger>((configuration->get_log_path() / std::to_string(id)).to_string());
        } catch (const std::invalid_argument&) {
            // Already logged; the session goes on without an installation log.
        }
        const std::lock_guard guard(mutex);
        session = id;
        logger = std::move(log);
    }

    std::uint32_t get_session() const override
    {
        const std::lock_guard guard(mutex);
        return session;
    }

    Result_code get_result() const override
    {
        const std::lock_guard guard(mutex);
        return result;
    }

    std::shared_ptr<log::Logger> get_logger() const override
    {
        const std::lock_guard guard(mutex);
        return logger;
    }

    std::shared_ptr<Installer_configuration> get_configuration() const override { return configuration; }

    void set_task_controller(std::unique_ptr<task::Task_controller> value) override
    {
        const std::lock_guard guard(mutex);
        controller = std::move(value);
    }

    task::Task_controller* get_task_controller() const override
    {
        const std::lock_guard guard(mutex);
        return controller.get();
    }

private:
    const std::shared_ptr<Installer_configuration> configuration;
    mutable std::mutex mutex;
    std::uint32_t session = 0;
    Result_code result = Result_code::success;
    std::shared_ptr<log::Logger> logger;
    std::unique_ptr<task::Task_controller> controller;
};

} // namespace

std::shared_ptr<Installer> Installer_factory::create(const std::string& type,
                                                     std::shared_ptr<Installer_configuration> configuration,
                                                     std::shared_ptr<version::Version_manager>) const
{
    if (type != "ucm" || !configuration) {
        return nullptr;
    }
    return std::make_shared<Standin_installer>(std::move(configuration));
}

} // namespace ara::ucm
