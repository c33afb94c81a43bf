/*
 * Runs hypervisor commands through the device that the finder hands out and turns the hypervisor's
 * status into success or failure. The four update commands share one path: clear the old status,
 * send the command, then read until a status appears or the polls are used up. The first step that
 * fails ends the sequence. An image has to be written before its commit, which passes on only the
 * ID.
 */
#include "hv/hypervisor_updater.h"

#include <ctime>

#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "hv/device_finder.h"

namespace ara::ucm::hv {

namespace {

// The pause ends at one point in time: a signal that interrupts it resumes it
// until then (the time its handler took counts), so the number of polls
// times the interval stays the bound the configuration promises however
// often signals fall.
void sleep_milliseconds(std::uint32_t milliseconds)
{
    constexpr long nanoseconds_per_second = 1000000000L;
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough. For 1500 ms at a clock of 0.7 s the
    // sum is 1 s and 1200000000 ns, which becomes 2 s and 200000000 ns.
    if (until.tv_nsec >= nanoseconds_per_second) {
        ++until.tv_sec;
        until.tv_nsec -= nanoseconds_per_second;
    }
    // clock_nanosleep returns its error number and does not set errno. Only an interruption
    // repeats the wait; any other result ends it.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace

Hypervisor_updater::Hypervisor_updater(std::shared_ptr<Device_finder> device_finder,
                                       std::shared_ptr<Installer_configuration> config)
    : finder(std::move(device_finder)), configuration(std::move(config))
{
}

bool Hypervisor_updater::send_command(const std::string& name, const std::string& parameter)
{
    const bool answer = finder->get_device().send_command(name, parameter);
    ara::log::LogDebug() << "Hypervisor_updater: send command: '" << name << "', param: '" << parameter
                         << "', result: " << answer;
    return answer;
}

std::uint8_t Hypervisor_updater::read_status()
{
    const std::uint8_t status = finder->get_device().read_status();
    ara::log::LogDebug() << "Hypervisor_updater::get_last_status: status: " << static_cast<unsigned>(status);
    return status;
}

bool Hypervisor_updater::get_last_status()
{
    // The first reading comes without a pause and is not counted as a poll, so n polls mean up to
    // n + 1 readings.
    std::uint8_t status = read_status();
    if (status != 0) {
        return status == 1;
    }
    const std::uint32_t interval = configuration->get_hv_status_poll_interval();
    const std::uint32_t polls = configuration->get_hv_status_poll_max_count();
    for (std::uint32_t poll = 0; poll < polls; ++poll) {
        if (interval != 0) {
            sleep_milliseconds(interval);
        }
        status = read_status();
        if (status != 0) {
            return status == 1;
        }
    }
    return false;
}

bool Hypervisor_updater::clear_status()
{
    return send_command("clear_status");
}

bool Hypervisor_updater::command_with_status(const std::string& name, const std::string& parameter)
{
    // Without the clearing, a status left by an earlier command could be read as the answer to
    // this one.
    if (!clear_status()) {
        return false;
    }
    if (!send_command(name, parameter)) {
        return false;
    }
    return get_last_status();
}

bool Hypervisor_updater::finalize_update()
{
    return command_with_status("finalize_update", {});
}

bool Hypervisor_updater::rollback_update()
{
    return command_with_status("rollback_update", {});
}

bool Hypervisor_updater::cancel_update()
{
    return command_with_status("cancel_update", {});
}

bool Hypervisor_updater::commit_update(const std::string& image_id)
{
    return command_with_status("commit_update", image_id);
}

bool Hypervisor_updater::write_image(std::istream& in)
{
    return finder->get_device().write_storage(in);
}

} // namespace ara::ucm::hv
