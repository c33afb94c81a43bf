#include "manifest/enumerations.h"

#include <array>

namespace ara::ucm::manifest {

namespace {

template <std::size_t N, typename Value>
std::string word_of(const std::array<const char*, N>& words, Value value)
{
    return words.at(static_cast<std::size_t>(value));
}

constexpr std::array<const char*, 3> cluster_action_words{"install", "update", "remove"};
constexpr std::array<const char*, 6> container_action_words{"install",      "update", "remove",
                                                            "keepexisting", "diff",   "downgrade"};
constexpr std::array<const char*, 4> container_type_words{"partition", "kernel_rfs", "ap_core", "ap_app"};

} // namespace

std::string to_string(Cluster_action action)
{
    return word_of(cluster_action_words, action);
}

std::string to_string(Container_action action)
{
    return word_of(container_action_words, action);
}

std::string to_string(Container_type type)
{
    return word_of(container_type_words, type);
}

const std::map<std::string, Cluster_action>& cluster_action_table()
{
    static const std::map<std::string, Cluster_action> table{
        {"install", Cluster_action::install},
        {"update", Cluster_action::update},
        {"remove", Cluster_action::remove},
    };
    return table;
}

const std::map<std::string, Container_action>& container_action_table()
{
    // "diff" and "downgrade" are left out on purpose: no installation step
    // knows what to do with them, so a manifest that names them is refused.
    static const std::map<std::string, Container_action> table{
        {"install", Container_action::install},
        {"update", Container_action::update},
        {"remove", Container_action::remove},
        {"keepexisting", Container_action::keepexisting},
    };
    return table;
}

const std::map<std::string, Container_type>& container_type_table()
{
    static const std::map<std::string, Container_type> table{
        {"partition", Container_type::partition},
        {"kernel_rfs", Container_type::kernel_rfs},
        {"ap_core", Container_type::ap_core},
        {"ap_app", Container_type::ap_app},
    };
    return table;
}

std::ostream& operator<<(std::ostream& out, Container_action action)
{
    constexpr std::array<const char*, 4> printed{"Install", "Update", "Remove", "KeepExisting"};
    const auto index = static_cast<std::size_t>(action);
    if (index < printed.size()) {
        out << printed[index];
    }
    return out;
}

} // namespace ara::ucm::manifest
