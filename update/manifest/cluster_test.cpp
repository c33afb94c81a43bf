// The cluster manifest records: version reading and order, container keys
// and their order, file lists and their error texts, dependents, step
// counts and the texts of the enumerations.
#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/cluster.h"

namespace {

using namespace ara::ucm::manifest;

Version version_of(const std::string& text)
{
    Version version;
    version.parse(text);
    return version;
}

TEST(Manifest_version, ReadsTextsLikeFormattedInput)
{
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"1.2.3", "1.2.3"},         {"1-2-3", "1.2.3"},        {"1.2", "1.2.0"},
        {"", "0.0.0"},              {"v1.2.3", "0.0.0"},       {"1.x.3", "1.0.0"},
        {"1..2", "1.0.0"},          {"70000.1.2", "65535.0.0"}, {"1.2.3-rc1", "1.2.3"},
        {"1.2.3.4", "1.2.3"},       {"2.04.1", "2.4.1"},       {"65535.65535.65535", "65535.65535.65535"},
        {"65536.0.0", "65535.0.0"}, {" +1. 2.+3", "1.2.3"},    {"2.0", "2.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_of(c.text).to_string(), c.expected) << '"' << c.text << '"';
    }
    EXPECT_TRUE(version_of("").is_zero());
    EXPECT_FALSE(version_of("0.0.1").is_zero());
    EXPECT_EQ(version_of("2.0"), version_of("2.0.0"));
    EXPECT_EQ(Version(1, 2, 255).to_string(), "1.2.255");
    EXPECT_EQ(version_of("7.8.9").get_major(), 7);
    EXPECT_EQ(version_of("7.8.9").get_minor(), 8);
    EXPECT_EQ(version_of("7.8.9").get_patch(), 9);
}

TEST(Manifest_version, OrdersPartByPartAsNumbers)
{
    EXPECT_LT(version_of("1.2.3"), version_of("1.10.0"));
    EXPECT_GT(version_of("1.10.0"), version_of("1.9.9"));
    EXPECT_LE(version_of("1.2.3"), version_of("1.2.3"));
    EXPECT_GE(version_of("1.2.3"), version_of("1.2.3"));
    EXPECT_FALSE(version_of("1.2.3") < version_of("1.2.3"));
    EXPECT_NE(version_of("1.2.3"), version_of("1.2.4"));
    EXPECT_LT(version_of("0.9.9"), version_of("1.0.0"));
}

TEST(Manifest_container, KeyComesFromTheParsedVersionAndOrdersByBytes)
{
    const Container cam("cam", "2.04.1", Container_action::install, Container_type::ap_app);
    EXPECT_EQ(cam.get_key(), "cam_2.4.1");
    EXPECT_EQ(cam.get_version().to_string(), "2.4.1");
    EXPECT_EQ(Container("monitor", "01.2.0", Container_action::update, Container_type::ap_core).get_key(),
              "monitor_1.2.0");

    std::vector<Container> containers{
        {"b", "1.0.0", Container_action::install, Container_type::ap_app},
        {"B", "2.0.0", Container_action::install, Container_type::ap_app},
        {"a", "1.0.0", Container_action::install, Container_type::ap_app},
        {"app", "9.0.0", Container_action::install, Container_type::ap_app},
        {"app", "10.0.0", Container_action::install, Container_type::ap_app},
    };
    std::sort(containers.begin(), containers.end());
    std::vector<std::string> keys;
    for (const auto& container : containers) {
        keys.push_back(container.get_key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"B_2.0.0", "a_1.0.0", "app_10.0.0", "app_9.0.0", "b_1.0.0"}));
}

TEST(Manifest_container, FileListsByTypeWithTheirErrorTexts)
{
    Container container("app", "1.0.0", Container_action::install, Container_type::ap_app);
    container.set_file_locations("cfg", {"etc/a.conf", "etc/b.conf"});
    container.set_file_checksums("cfg", {{"etc/a.conf", "9F2C"}, {"etc/b.conf", ""}});
    container.set_file_locations("empty", {});
    container.set_remove_files("cfg", {"old.conf"});

    EXPECT_EQ(container.get_file_locations("cfg"), (std::vector<std::string>{"etc/a.conf", "etc/b.conf"}));
    EXPECT_TRUE(container.get_file_locations("empty").empty());
    EXPECT_EQ(container.get_file_location_types(), (std::vector<std::string>{"cfg", "empty"}));
    EXPECT_EQ(container.get_remove_file_types(), (std::vector<std::string>{"cfg"}));
    EXPECT_EQ(container.get_file_count(), 2U);

    try {
        container.get_file_locations("libs");
        FAIL() << "an unlisted file type was answered";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Type name is invalid: libs, map::at");
    }
    try {
        container.get_remove_files("empty");
        FAIL() << "an unlisted removal type was answered";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Type name is invalid: empty, map::at");
    }

    EXPECT_EQ(container.get_file_checksum("cfg", "etc/a.conf"), "9F2C");
    EXPECT_EQ(container.get_file_checksum("cfg", "etc/b.conf"), "");
    EXPECT_EQ(container.get_file_checksum("cfg", "etc/c.conf"), "");
    try {
        container.get_file_checksum("libs", "x");
        FAIL() << "an unlisted checksum type was answered";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "map::at");
    }

    // A copy is deep: changing it leaves the original alone.
    Container copy = container;
    copy.set_file_locations("cfg", {"x"});
    EXPECT_EQ(container.get_file_locations("cfg").size(), 2U);
}

TEST(Manifest_cluster, StepCountDependentsAndDefault)
{
    Container first("one", "1.0.0", Container_action::install, Container_type::ap_app);
    first.set_file_locations("bin", {"a", "b", "c"});
    first.set_file_locations("cfg", {"d", "e"});
    first.set_remove_files("cfg", {"f", "g", "h"});
    const Container second("two", "1.0.0", Container_action::install, Container_type::ap_core);
    Cluster cluster(0x1234, "base", Cluster_action::update, "3.1", {first, second}, {});
    EXPECT_EQ(cluster.get_step_count(), 7U);
    EXPECT_EQ(cluster.get_version().to_string(), "3.1.0");

    cluster.add_dependent(Dependency("app", "1.0.0", ">=", "depends"));
    cluster.add_dependent(Dependency("app", "2.0.0", "<", "conflicts"));
    cluster.add_dependent(Dependency("tool", "1.0.0", "=", "depends"));
    ASSERT_EQ(cluster.get_dependents().size(), 2U);
    EXPECT_EQ(cluster.get_dependents()[0].get_version(), "1.0.0");
    EXPECT_EQ(cluster.get_dependents()[0].get_operator(), ">=");
    EXPECT_EQ(cluster.get_dependents()[1].get_name(), "tool");

    const Cluster none;
    EXPECT_EQ(none.get_address(), 0);
    EXPECT_EQ(none.get_name(), "");
    EXPECT_EQ(none.get_action(), Cluster_action::install);
    EXPECT_TRUE(none.get_version().is_zero());
    EXPECT_TRUE(none.get_containers().empty());

    std::ostringstream line;
    line << Cluster(0xFFFF, "base", Cluster_action::install, "1.2.3", {}, {});
    EXPECT_EQ(line.str(), "cluster: [ name base, version 1.2.3, address -1 ]");
}

TEST(Manifest_enumerations, WordsBothWaysAndPrintedActions)
{
    EXPECT_EQ(to_string(Cluster_action::remove), "remove");
    EXPECT_EQ(to_string(Container_action::remove), "remove");
    EXPECT_EQ(to_string(Container_action::keepexisting), "keepexisting");
    EXPECT_EQ(to_string(Container_action::diff), "diff");
    EXPECT_EQ(to_string(Container_action::downgrade), "downgrade");
    EXPECT_EQ(to_string(Container_type::ap_app), "ap_app");
    EXPECT_THROW(to_string(static_cast<Container_type>(4)), std::out_of_range);
    EXPECT_THROW(to_string(static_cast<Cluster_action>(3)), std::out_of_range);
    EXPECT_THROW(to_string(static_cast<Container_action>(6)), std::out_of_range);

    // Every word written reads back as its value, except the two the
    // reader refuses.
    for (std::uint8_t value = 0; value < 6; ++value) {
        const auto action = static_cast<Container_action>(value);
        const auto found = container_action_table().find(to_string(action));
        if (value < 4) {
            ASSERT_NE(found, container_action_table().end());
            EXPECT_EQ(found->second, action);
        } else {
            EXPECT_EQ(found, container_action_table().end());
        }
    }
    for (std::uint8_t value = 0; value < 4; ++value) {
        EXPECT_EQ(container_type_table().at(to_string(static_cast<Container_type>(value))),
                  static_cast<Container_type>(value));
    }
    for (std::uint8_t value = 0; value < 3; ++value) {
        EXPECT_EQ(cluster_action_table().at(to_string(static_cast<Cluster_action>(value))),
                  static_cast<Cluster_action>(value));
    }
    EXPECT_THROW(cluster_action_table().at("Install"), std::out_of_range);

    std::ostringstream printed;
    for (std::uint8_t value = 0; value < 6; ++value) {
        printed << static_cast<Container_action>(value) << '|';
    }
    EXPECT_EQ(printed.str(), "Install|Update|Remove|KeepExisting|||");
}

} // namespace
