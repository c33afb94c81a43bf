#pragma once

// The command sequences of a hypervisor update over the device of a
// Device_finder: image onto storage, clear_status, commit_update with the
// image's ID and size; later clear_status and finalize, rollback or cancel.
// Each sequence waits for the hypervisor's status, polling at most the
// configured number of times at the configured interval, so a silent
// hypervisor costs a bounded wait and reads as failure.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace ara::ucm {

class Installer_configuration;

namespace hv {

class Device_finder;

class Hypervisor_updater {
public:
    Hypervisor_updater(std::shared_ptr<Device_finder> finder, std::shared_ptr<Installer_configuration> configuration);

    bool send_command(const std::string& name, const std::string& parameter = {});
    // True for status 1; false for a failure status or none within the polls.
    bool get_last_status();
    bool clear_status();
    bool finalize_update();
    bool rollback_update();
    bool cancel_update();
    bool commit_update(const std::string& image_id);
    bool write_image(std::istream& in);

private:
    bool command_with_status(const std::string& name, const std::string& parameter);
    std::uint8_t read_status();

    std::shared_ptr<Device_finder> finder;
    std::shared_ptr<Installer_configuration> configuration;
};

} // namespace hv
} // namespace ara::ucm
