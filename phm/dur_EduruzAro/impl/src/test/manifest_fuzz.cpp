// libFuzzer target for the manifest and rule builders: any text either fails
// with an exception or gives an application whose rules resolve and whose
// cycles, reports and rule evaluations run without crashing or leaking.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "ara/phm/phm_logger.h"
#include "builders.h"

namespace {

class Ignoring_control final : public ara::phm::Action_control_interface {
public:
    void set_watchdog_reset() override {}
    void restart_instance(const std::string&) override {}
    void stop_instance(const std::string&) override {}
    void reset_platform() override {}
    void callback(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        ara::phm::phm_logger().initialise_logger("fuzz", false, ara::phm::LogLevel::kFatal, ara::log::LogMode{1});
        return true;
    }();
    (void)quiet;
    // Read as healthd reads its manifests: within the depth its builders take.
    nlohmann::json manifest;
    try {
        manifest = ara::phm::parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    Ignoring_control control;
    std::shared_ptr<ara::phm::health_monitoring::Application> application;
    try {
        application = ara::phm::builder::build_application(manifest, [&](const std::string& id) {
            if (application && id == application->get_instance_id()) {
                return application;
            }
            throw std::runtime_error("Cannot find application by instance ID " + id);
        });
        application->rules() = ara::phm::builder::create_rules(manifest, application, control, 2);
        application->resolve_rule_references();
    } catch (const std::exception&) {
        return 0;
    }
    application->set_supervision_enabled(true);
    for (std::uint16_t step = 0; step < 8; ++step) {
        try {
            application->checkpoint_reached(step % 3, step % 5, 1000U * step);
        } catch (const std::runtime_error&) {
        }
        application->update_supervision_cycles();
        application->update_application_status();
        application->evaluate_rules();
    }
    return 0;
}
