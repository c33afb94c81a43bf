#pragma once

// The form rules a cluster's manifest must meet against the installed
// record of the same name before the installer acts on it: header rules
// for every action, then the container rules of the action. The first rule
// that fails ends the check; its message is what the installation log
// shows. Whether dependencies are satisfied is the installer's question.

#include <string>

#include "manifest/cluster.h"

namespace ara::ucm {

class Cluster_check {
public:
    // `existing` is the installed record, or the default Cluster (empty
    // name, version 0.0.0) when the cluster is not installed. Both must
    // outlive the check.
    Cluster_check(const manifest::Cluster& cluster, const manifest::Cluster& existing);

    // True with "All cluster checks passed", or false with the message of
    // the first failing rule; never throws for a rule.
    bool run();
    const std::string& get_message() const { return message; }

private:
    void check_header() const;
    void check_dependencies() const;
    void check_update_containers() const;
    void check_install_containers() const;
    void check_container_files() const;
    void check_remove_containers() const;

    const manifest::Cluster& cluster;
    const manifest::Cluster& existing;
    std::string message = "Cluster hasn't been checked yet";
};

} // namespace ara::ucm
