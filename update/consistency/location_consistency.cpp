/*
 * Runs the comparing or the repairing strategy over the data pair and then the container pair. Two
 * templates fix how each kind of pair is set up, so check and repair of a pair share the same
 * roots, protected paths and depth. The single-pair functions let exceptions through; the two
 * combined functions turn the expected ones into an error line and false. The configuration
 * pointer is dereferenced unchecked and must not be null.
 */
#include "consistency/location_consistency.h"

#include <stdexcept>

#include "ara/log/logging.h"
#include "consistency/compare_strategy.h"
#include "consistency/repair_strategy.h"

namespace ara::ucm::fs {

namespace {

// The containers sit one level below their location's root; deeper
// folders belong to the container and are not mirrored one by one.
constexpr std::uint64_t container_depth_limit = 2;

template <typename Strategy>
bool run_data(const Installer_configuration& configuration)
{
    // The flag false selects the primary location and true the mirror; swapping them would make a
    // repair change the primary.
    Strategy strategy(configuration.get_data_location(false).to_string(),
                      configuration.get_data_location(true).to_string(),
                      configuration.get_consistency_protected_paths());
    return strategy.run();
}

template <typename Strategy>
bool run_containers(const Installer_configuration& configuration)
{
    Strategy strategy(configuration.get_container_location(false).to_string(),
                      configuration.get_container_location(true).to_string(), {});
    // The limit must be set before run: c1/image is then compared, while c1/deep/inner is not.
    strategy.set_depth_limit(container_depth_limit);
    return strategy.run();
}

} // namespace

bool compare_data_locations(const std::shared_ptr<Installer_configuration>& configuration)
{
    return run_data<Compare_strategy>(*configuration);
}

bool repair_data_locations(const std::shared_ptr<Installer_configuration>& configuration)
{
    return run_data<Repair_strategy>(*configuration);
}

bool compare_container_locations(const std::shared_ptr<Installer_configuration>& configuration)
{
    return run_containers<Compare_strategy>(*configuration);
}

bool repair_container_locations(const std::shared_ptr<Installer_configuration>& configuration)
{
    return run_containers<Repair_strategy>(*configuration);
}

bool check_location_consistency(const std::shared_ptr<Installer_configuration>& configuration)
{
    try {
        // The short circuit leaves the container pair unread once the data pair fails.
        return compare_data_locations(configuration) && compare_container_locations(configuration);
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Error while checking location consistency: " << error.what();
        // std::invalid_argument is a logic_error, not a runtime_error, so it needs the second
        // handler; exceptions of other types still reach the caller.
        return false;
    } catch (const std::invalid_argument& error) {
        // A primary link that points at neither location of its pair.
        ara::log::LogError() << "Error while checking location consistency: " << error.what();
        return false;
    }
}

bool repair_locations(const std::shared_ptr<Installer_configuration>& configuration)
{
    try {
        // A failed data repair leaves the containers untouched, but mirror changes made before the
        // failure are not undone here.
        return repair_data_locations(configuration) && repair_container_locations(configuration);
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Error while repairing locations: " << error.what();
        return false;
    } catch (const std::invalid_argument& error) {
        // A primary link that points at neither location of its pair.
        ara::log::LogError() << "Error while repairing locations: " << error.what();
        return false;
    }
}

} // namespace ara::ucm::fs
