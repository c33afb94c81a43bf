#include "reactions.h"

#include <cstring>

#include "log.h"

namespace platwatch {

void LoggingReaction::execute(const std::string& name)
{
    log_error() << "Process " << name << ": not working as expected.";
}

void KillProcessReaction::execute(const std::string& name)
{
    if (!m_system_call) {
        return;
    }
    // The unit name was checked at load; "--" keeps it from being read as an
    // option all the same.
    if (m_system_call->run_command({"systemctl", "restart", "--", name}, restart_timeout) != 0) {
        log_error() << "Couldn't restart process \"" << name << "\"";
    }
}

void ResetECUReaction::execute(const std::string&)
{
    if (!m_system_call) {
        return;
    }
    // Tested before the program is started, so that no copy of this
    // multi-threaded process ever runs anything but the program itself.
    if (!m_system_call->file_exists(m_reset_program_path)) {
        log_error() << "Fork failed. Could not find file 'RebootKick'";
        return;
    }
    const auto pid = m_system_call->spawn_detached(m_reset_program_path, "RebootKick");
    if (pid < 0) {
        log_error() << "Unable to execute 'RebootKick': " << std::strerror(static_cast<int>(-pid));
        return;
    }
    log_info() << "Reset ECU Reaction triggered. Application will wait until ECU gets restarted via PHM.";
}

void CombinedReaction::execute(const std::string& name)
{
    for (const auto& reaction : m_reactions) {
        reaction->execute(name);
    }
}

std::shared_ptr<Reaction> create_reaction(std::uint8_t type, std::shared_ptr<SystemCallAPI> system_call,
                                          const std::string& reset_program_path)
{
    switch (type) {
    case 0:
        return std::make_shared<LoggingReaction>();
    case 1:
        return std::make_shared<KillProcessReaction>(std::move(system_call));
    case 2:
        return std::make_shared<ResetECUReaction>(std::move(system_call), reset_program_path);
    default:
        return nullptr;
    }
}

} // namespace platwatch
