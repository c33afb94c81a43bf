#pragma once

// What happens when a watched service is judged dead: log it, restart its
// systemd unit, or reset the control unit through an outside program.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "system_call.h"

namespace platwatch {

class Reaction {
public:
    virtual ~Reaction() = default;
    virtual void execute(const std::string& name) = 0;
};

enum class ReactionType : std::uint8_t { LOG_ONLY = 0, RESTART_PROCESS = 1, RESET_ECU = 2 };

class LoggingReaction final : public Reaction {
public:
    void execute(const std::string& name) override;
};

class KillProcessReaction final : public Reaction {
public:
    // A restart that has not ended by then counts as failed.
    static constexpr std::chrono::milliseconds restart_timeout{30000};
    explicit KillProcessReaction(std::shared_ptr<SystemCallAPI> system_call) : m_system_call(std::move(system_call)) {}
    void execute(const std::string& name) override;

private:
    std::shared_ptr<SystemCallAPI> m_system_call;
};

class ResetECUReaction final : public Reaction {
public:
    ResetECUReaction(std::shared_ptr<SystemCallAPI> system_call, std::string reset_program_path)
        : m_system_call(std::move(system_call)), m_reset_program_path(std::move(reset_program_path))
    {}
    void execute(const std::string& name) override;

private:
    std::shared_ptr<SystemCallAPI> m_system_call;
    std::string m_reset_program_path;
};

class CombinedReaction final : public Reaction {
public:
    explicit CombinedReaction(std::vector<std::shared_ptr<Reaction>> reactions) : m_reactions(std::move(reactions)) {}
    void execute(const std::string& name) override;
    const std::vector<std::shared_ptr<Reaction>>& reactions() const { return m_reactions; }

private:
    std::vector<std::shared_ptr<Reaction>> m_reactions;
};

// An empty pointer for a type above 2.
std::shared_ptr<Reaction> create_reaction(std::uint8_t type, std::shared_ptr<SystemCallAPI> system_call,
                                          const std::string& reset_program_path);

} // namespace platwatch
