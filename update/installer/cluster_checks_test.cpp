// The cluster checks from a table of manifests against installed records,
// each with the exact message of the first failing rule.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/cluster_checks.h"
#include "manifest/manifest_reader.h"

namespace {

using ara::ucm::Cluster_check;
using ara::ucm::manifest::Cluster;
using nlohmann::json;

// A container entry: name, version, action, type and further members.
json container(const std::string& name, const std::string& version, const std::string& action,
               const std::string& type, json extra = json::object())
{
    json entry{{"name", name}, {"version", version}, {"action", action}, {"type", type}};
    entry.update(extra);
    return entry;
}

json dependency(const std::string& name, const std::string& version, const std::string& op, const std::string& type)
{
    return {{"dependency_name", name},
            {"dependency_version", version},
            {"dependency_operator", op},
            {"dependency_type", type}};
}

Cluster cluster(const std::string& name, const std::string& version, const std::string& action, json containers,
                json dependencies = nullptr)
{
    json body{{"cluster_name", name}, {"version", version}, {"action", action}, {"containers", containers}};
    if (!dependencies.is_null()) {
        body["dependencies"] = dependencies;
    }
    return ara::ucm::manifest::parse_cluster(json{{"cluster", body}});
}

const json app_image = {{"image", "app.img"}};

// What is installed in most cases: cluster "nav" 1.0.0 with an application
// and a core container.
Cluster installed_nav()
{
    return cluster("nav", "1.0.0", "install",
                   {container("map", "1.0.0", "install", "ap_app", app_image),
                    container("core", "1.0.0", "install", "ap_core")});
}

Cluster installed_with(json extra)
{
    return cluster("sys", "1.0.0", "install", {container("hv", "1.0.0", "install", extra.value("type", "partition"))});
}

struct Check_case {
    std::string name;
    Cluster cluster;
    Cluster existing;
    std::string message;
};

TEST(Cluster_check, ReportsTheFirstFailingRule)
{
    const Cluster none;
    const json map_update = container("map", "1.1.0", "update", "ap_app", app_image);
    const json core_keep = container("core", "1.0.0", "keepexisting", "ap_core");
    const json good_dep = dependency("base", "1.0.0", ">=", "depends");
    const Check_case cases[] = {
        // Header rules.
        {"empty version", cluster("nav", "", "install", {map_update}), none, "Cluster nav: version is empty"},
        {"empty name", cluster("", "1.0.0", "install", {map_update}), none, "Cluster : name is empty"},
        {"install without containers", cluster("nav", "1.0.0", "install", nullptr), none,
         "Cluster nav: doesn't have any containers"},
        {"install of an installed cluster",
         cluster("nav", "2.0.0", "install", {container("map", "1.0.0", "install", "ap_app", app_image)}),
         installed_nav(), "Cluster nav: cluster already exists, install not possible"},
        {"update without containers", cluster("nav", "1.1.0", "update", json::array()), installed_nav(),
         "Cluster nav: doesn't have any containers"},
        {"removal of what is not installed", cluster("nav", "1.0.0", "remove", nullptr), none,
         "Cluster nav: existing version is empty (wrong action?)"},
        {"removal under another name", cluster("nav", "1.0.0", "remove", nullptr),
         cluster("navi", "1.0.0", "install", nullptr), "Cluster nav: updated and existing names don't match"},
        {"removal of another version", cluster("nav", "1.0.1", "remove", nullptr), installed_nav(),
         "Cluster nav: for removal, version should be the same as of installed one"},
        // Dependency rules, one dependency after the other.
        {"dependency without name",
         cluster("nav", "1.0.0", "update", {map_update}, {good_dep, dependency("", "1", "=", "depends")}), none,
         "Cluster nav: dependency name is empty"},
        {"dependency without version",
         cluster("nav", "1.0.0", "update", {map_update}, {dependency("b", "", "", "")}), none,
         "Cluster nav: dependency version is empty"},
        {"dependency without operator",
         cluster("nav", "1.0.0", "update", {map_update}, {dependency("b", "1", "", "")}), none,
         "Cluster nav: dependency operator is empty"},
        {"dependency operator =>",
         cluster("nav", "1.0.0", "update", {map_update}, {dependency("b", "1", "=>", "depends")}), none,
         "Cluster nav: incorrect dependency operator"},
        {"dependency without type", cluster("nav", "1.0.0", "update", {map_update}, {dependency("b", "1", "<", "")}),
         none, "Cluster nav: dependency type is empty"},
        {"dependency type in another case",
         cluster("nav", "1.0.0", "update", {map_update}, {dependency("b", "1", "<", "Depends")}), none,
         "Cluster nav: incorrect dependency type"},
        // Update containers.
        {"update missing a container (count)", cluster("nav", "1.1.0", "update", {map_update}), installed_nav(),
         "Cluster nav: cluster doesn't list all existing containers"},
        {"update missing a container (name)",
         cluster("nav", "1.1.0", "update", {map_update, container("other", "1.0.0", "keepexisting", "ap_core")}),
         installed_nav(), "Cluster nav: doesn't have container name core"},
        {"kept container of another version",
         cluster("nav", "1.1.0", "update", {map_update, container("core", "1.0.1", "keepexisting", "ap_core")}),
         installed_nav(), "Cluster nav, container core: versions are not the same"},
        {"install of an installed container",
         cluster("nav", "1.1.0", "update",
                 {map_update, container("core", "2.0.0", "install", "ap_core"),
                  container("extra", "1.0.0", "keepexisting", "ap_core")}),
         installed_nav(), "Cluster nav, container core: container is already installed therefore the action should be 'update'"},
        {"update of an application without image",
         cluster("nav", "1.1.0", "update", {container("map", "1.1.0", "update", "ap_app"), core_keep}),
         installed_nav(), "Cluster nav, container map: container type Application must have image file"},
        {"update with files but no archive",
         cluster("nav", "1.1.0", "update",
                 {map_update, container("core", "1.1.0", "update", "ap_core", {{"file_locations", {{"cfg", {"a"}}}}})}),
         installed_nav(),
         "Cluster nav, container core: configuration files description exists but configuration file name is missing"},
        // Install containers.
        {"install with an update container",
         cluster("new", "1.0.0", "install",
                 {container("a", "0.1.0", "install", "ap_core"), container("b", "1.0.0", "update", "ap_core")}),
         none, "Cluster new, container b: should have action Install instead of Update"},
        {"install of version 0.5.2", cluster("new", "1.0.0", "install", {container("a", "0.5.2", "install", "ap_core")}),
         none, "Cluster new, container a: version is 0"},
        {"install of a nameless container", cluster("new", "1.0.0", "install", {container("", "1.0.0", "install", "ap_core")}),
         none, "Cluster new, container : name is empty"},
        {"install of an application without image",
         cluster("new", "1.0.0", "install", {container("a", "1.0.0", "install", "ap_app")}), none,
         "Cluster new, container a: image is missing"},
        {"install with files but no archive",
         cluster("new", "1.0.0", "install",
                 {container("a", "1.0.0", "install", "ap_core", {{"file_locations", {{"cfg", json::array()}}}})}),
         none, "Cluster new, container a: config file is missing"},
        // Remove containers.
        {"removal with a kept container",
         cluster("nav", "1.0.0", "remove",
                 {container("map", "1.0.0", "remove", "ap_app"), container("core", "1.0.0", "keepexisting", "ap_core")}),
         installed_nav(), "Cluster nav, container core: should have action Remove instead of KeepExisting"},
        {"removal missing a container (count)",
         cluster("nav", "1.0.0", "remove", {container("map", "1.0.0", "remove", "ap_app")}), installed_nav(),
         "Cluster nav: cluster doesn't list all existing containers"},
        {"removal missing a container (name)",
         cluster("nav", "1.0.0", "remove",
                 {container("map", "1.0.0", "remove", "ap_app"), container("x", "1.0.0", "remove", "ap_core")}),
         installed_nav(), "Cluster nav: doesn't have container name core"},
        {"removal of another container version",
         cluster("nav", "1.0.0", "remove",
                 {container("map", "1.0.0", "remove", "ap_app"), container("core", "2.0.0", "remove", "ap_core")}),
         installed_nav(), "Cluster nav, container core: versions are not the same"},
        {"removal of a hypervisor container",
         cluster("sys", "1.0.0", "remove", {container("hv", "1.0.0", "remove", "partition")}),
         installed_with({{"type", "partition"}}), "Cluster sys, container hv: hypervisor container cannot be removed"},
        {"removal of a kernel container",
         cluster("sys", "1.0.0", "remove", {container("hv", "1.0.0", "remove", "kernel_rfs")}),
         installed_with({{"type", "kernel_rfs"}}), "Cluster sys, container hv: kernel_rfs container cannot be removed"},
    };
    for (const auto& c : cases) {
        Cluster_check check(c.cluster, c.existing);
        EXPECT_EQ(check.get_message(), "Cluster hasn't been checked yet") << c.name;
        EXPECT_FALSE(check.run()) << c.name;
        EXPECT_EQ(check.get_message(), c.message) << c.name;
    }
}

TEST(Cluster_check, PassesWellFormedManifests)
{
    const Cluster none;
    const Check_case cases[] = {
        {"install", cluster("new", "1.0.0", "install",
                            {container("a", "1.0.0", "install", "ap_app",
                                       {{"image", "a.img"}, {"config", "a.tar"}, {"file_locations", {{"cfg", {"x"}}}}})},
                            {dependency("base", "1.0.0", ">=", "depends"), dependency("old", "2.0", "<", "conflicts")}),
         none, ""},
        {"update", cluster("nav", "1.1.0", "update",
                           {container("map", "1.1.0", "update", "ap_app", app_image),
                            container("core", "1.0.0", "keepexisting", "ap_core"),
                            container("extra", "0.1.0", "install", "ap_core")}),
         installed_nav(), ""},
        // Not installed: any container actions pass the update rules, and a
        // kept application needs no image.
        {"update of what is not installed",
         cluster("nav", "1.1.0", "update",
                 {container("map", "9.0.0", "keepexisting", "ap_app"), container("x", "0.0.1", "remove", "ap_core")}),
         none, ""},
        {"remove", cluster("nav", "1.0.0", "remove",
                           {container("core", "1.0.0", "remove", "ap_core"), container("map", "1.0.0", "remove", "ap_app")}),
         installed_nav(), ""},
    };
    for (const auto& c : cases) {
        Cluster_check check(c.cluster, c.existing);
        EXPECT_TRUE(check.run()) << c.name << ": " << check.get_message();
        EXPECT_EQ(check.get_message(), "All cluster checks passed") << c.name;
    }
}

} // namespace
