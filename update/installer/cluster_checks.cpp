#include "installer/cluster_checks.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

namespace ara::ucm {

namespace {

using manifest::Cluster_action;
using manifest::Container;
using manifest::Container_action;
using manifest::Container_type;

[[noreturn]] void fail_cluster(const manifest::Cluster& cluster, const std::string& text)
{
    throw std::runtime_error("Cluster " + cluster.get_name() + ": " + text);
}

[[noreturn]] void fail_container(const manifest::Cluster& cluster, const Container& container, const std::string& text)
{
    throw std::runtime_error("Cluster " + cluster.get_name() + ", container " + container.get_name() + ": " + text);
}

std::string action_text(Container_action action)
{
    std::ostringstream text;
    text << action;
    return text.str();
}

const Container* find_by_name(const manifest::Cluster& cluster, const std::string& name)
{
    const auto& containers = cluster.get_containers();
    const auto found = std::find_if(containers.begin(), containers.end(),
                                    [&](const Container& container) { return container.get_name() == name; });
    return found == containers.end() ? nullptr : &*found;
}

bool lists_file_types(const Container& container)
{
    return !container.get_file_location_types().empty();
}

bool is_known_operator(const std::string& text)
{
    static constexpr std::array<const char*, 5> operators{"<", "<=", "=", ">=", ">"};
    return std::find(operators.begin(), operators.end(), text) != operators.end();
}

} // namespace

Cluster_check::Cluster_check(const manifest::Cluster& checked, const manifest::Cluster& installed)
    : cluster(checked), existing(installed)
{
}

bool Cluster_check::run()
{
    try {
        check_header();
        check_dependencies();
        switch (cluster.get_action()) {
        case Cluster_action::update:
            check_update_containers();
            check_container_files();
            break;
        case Cluster_action::install:
            check_install_containers();
            check_container_files();
            break;
        case Cluster_action::remove:
            check_remove_containers();
            break;
        }
    } catch (const std::exception& error) {
        message = error.what();
        return false;
    }
    message = "All cluster checks passed";
    return true;
}

void Cluster_check::check_header() const
{
    if (cluster.get_version().is_zero()) {
        fail_cluster(cluster, "version is empty");
    }
    if (cluster.get_name().empty()) {
        fail_cluster(cluster, "name is empty");
    }
    switch (cluster.get_action()) {
    case Cluster_action::install:
        if (cluster.get_containers().empty()) {
            fail_cluster(cluster, "doesn't have any containers");
        }
        if (!existing.get_name().empty()) {
            fail_cluster(cluster, "cluster already exists, install not possible");
        }
        break;
    case Cluster_action::update:
        if (cluster.get_containers().empty()) {
            fail_cluster(cluster, "doesn't have any containers");
        }
        break;
    case Cluster_action::remove:
        if (existing.get_version().is_zero()) {
            fail_cluster(cluster, "existing version is empty (wrong action?)");
        }
        if (cluster.get_name() != existing.get_name()) {
            fail_cluster(cluster, "updated and existing names don't match");
        }
        if (cluster.get_version() != existing.get_version()) {
            fail_cluster(cluster, "for removal, version should be the same as of installed one");
        }
        break;
    }
}

void Cluster_check::check_dependencies() const
{
    for (const auto& dependency : cluster.get_dependencies()) {
        if (dependency.get_name().empty()) {
            fail_cluster(cluster, "dependency name is empty");
        }
        if (dependency.get_version().empty()) {
            fail_cluster(cluster, "dependency version is empty");
        }
        if (dependency.get_operator().empty()) {
            fail_cluster(cluster, "dependency operator is empty");
        }
        if (!is_known_operator(dependency.get_operator())) {
            fail_cluster(cluster, "incorrect dependency operator");
        }
        if (dependency.get_type().empty()) {
            fail_cluster(cluster, "dependency type is empty");
        }
        if (dependency.get_type() != "depends" && dependency.get_type() != "conflicts") {
            fail_cluster(cluster, "incorrect dependency type");
        }
    }
}

void Cluster_check::check_update_containers() const
{
    // Nothing installed yet: there is nothing the update must account for.
    if (existing.get_version().is_zero()) {
        return;
    }
    const auto& containers = cluster.get_containers();
    const auto not_new = std::count_if(containers.begin(), containers.end(), [](const Container& container) {
        return container.get_action() != Container_action::install;
    });
    if (static_cast<std::size_t>(not_new) != existing.get_containers().size()) {
        fail_cluster(cluster, "cluster doesn't list all existing containers");
    }
    for (const auto& installed : existing.get_containers()) {
        const Container* listed = find_by_name(cluster, installed.get_name());
        if (listed == nullptr) {
            fail_cluster(cluster, "doesn't have container name " + installed.get_name());
        }
        const auto action = listed->get_action();
        if ((action == Container_action::remove || action == Container_action::keepexisting) &&
            listed->get_version() != installed.get_version()) {
            fail_container(cluster, *listed, "versions are not the same");
        }
        if (action == Container_action::install && installed.get_action() == Container_action::install) {
            fail_container(cluster, *listed, "container is already installed therefore the action should be 'update'");
        }
    }
}

void Cluster_check::check_install_containers() const
{
    for (const auto& container : cluster.get_containers()) {
        if (container.get_action() != Container_action::install) {
            fail_container(cluster, container,
                           "should have action " + action_text(Container_action::install) + " instead of " +
                               action_text(container.get_action()));
        }
    }
    for (const auto& container : cluster.get_containers()) {
        if (container.get_name().empty()) {
            fail_container(cluster, container, "name is empty");
        }
        if (container.get_version().get_major() == 0) {
            fail_container(cluster, container, "version is 0");
        }
        if (container.get_type() == Container_type::ap_app && container.get_image().empty()) {
            fail_container(cluster, container, "image is missing");
        }
        if (lists_file_types(container) && container.get_config().empty()) {
            fail_container(cluster, container, "config file is missing");
        }
    }
}

void Cluster_check::check_container_files() const
{
    for (const auto& container : cluster.get_containers()) {
        if (container.get_action() == Container_action::keepexisting) {
            continue;
        }
        if (container.get_type() == Container_type::ap_app && container.get_image().empty()) {
            fail_container(cluster, container, "container type Application must have image file");
        }
        if (lists_file_types(container) && container.get_config().empty()) {
            fail_container(cluster, container,
                           "configuration files description exists but configuration file name is missing");
        }
    }
}

void Cluster_check::check_remove_containers() const
{
    for (const auto& container : cluster.get_containers()) {
        if (container.get_action() != Container_action::remove) {
            fail_container(cluster, container,
                           "should have action " + action_text(Container_action::remove) + " instead of " +
                               action_text(container.get_action()));
        }
    }
    if (cluster.get_containers().size() != existing.get_containers().size()) {
        fail_cluster(cluster, "cluster doesn't list all existing containers");
    }
    for (const auto& installed : existing.get_containers()) {
        const Container* listed = find_by_name(cluster, installed.get_name());
        if (listed == nullptr) {
            fail_cluster(cluster, "doesn't have container name " + installed.get_name());
        }
        if (listed->get_version() != installed.get_version()) {
            fail_container(cluster, *listed, "versions are not the same");
        }
        if (listed->get_type() == Container_type::partition) {
            fail_container(cluster, *listed, "hypervisor container cannot be removed");
        }
        if (listed->get_type() == Container_type::kernel_rfs) {
            fail_container(cluster, *listed, "kernel_rfs container cannot be removed");
        }
    }
}

} // namespace ara::ucm
