// The cluster manifest reader: what a well-formed manifest gives, and for
// each kind of fault the exact error kind and text, from a table of
// documents. read_document on real files in a temporary folder.
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fs/directory.h"
#include "manifest/manifest_reader.h"
#include "nx/testing/temp_dir.h"

namespace {

using json = nlohmann::json;
using namespace ara::ucm::manifest;

// The base document that the cases below alter. "radio" stands first here but second in the parsed
// cluster, because the reader sorts the containers; cases therefore edit entry 0 of the document
// and look at get_containers()[1]. A further container sorted ahead of "radio" would shift those
// indexes. "description" is a member the reader does not ask for.
json valid_document()
{
    return json::parse(R"({
        "cluster": {
            "cluster_name": "infotainment",
            "description": "ignored",
            "version": "1.2.3",
            "action": "install",
            "cluster_address": "1A2B",
            "containers": [
                {"name": "radio", "version": "2.0.0", "action": "install", "type": "ap_app",
                 "image": "radio.img:1234abcd", "config": "radio_cfg.tar",
                 "file_locations": {"cfg": ["etc/a.conf:9F2C", "etc/b.conf"], "bin": []},
                 "remove_files": {"cfg": ["x:y"]}},
                {"name": "Nav", "version": "1.0.0", "action": "update", "type": "ap_core"}
            ],
            "dependencies": [
                {"dependency_name": "base", "dependency_version": "1.0.0",
                 "dependency_operator": ">=", "dependency_type": "depends"},
                {"dependency_name": "base", "dependency_version": "1.0.0",
                 "dependency_operator": ">=", "dependency_type": "depends"}
            ]
        }
    })");
}

TEST(Manifest_reader, ReadsAWellFormedManifest)
{
    const Cluster cluster = parse_cluster(valid_document());
    EXPECT_EQ(cluster.get_name(), "infotainment");
    EXPECT_EQ(cluster.get_version().to_string(), "1.2.3");
    EXPECT_EQ(cluster.get_action(), Cluster_action::install);
    // 0x1A2B is 1 * 4096 + 10 * 256 + 2 * 16 + 11 = 6699.
    EXPECT_EQ(cluster.get_address(), 6699);
    EXPECT_TRUE(cluster.get_dependents().empty());
    // The two dependency entries are identical and both must survive: the reader does not merge
    // duplicates.
    ASSERT_EQ(cluster.get_dependencies().size(), 2U);
    EXPECT_EQ(cluster.get_dependencies()[1].get_operator(), ">=");
    EXPECT_EQ(cluster.get_dependencies()[1].get_type(), "depends");

    ASSERT_EQ(cluster.get_containers().size(), 2U);
    const Container& nav = cluster.get_containers()[0];
    const Container& radio = cluster.get_containers()[1];
    EXPECT_EQ(nav.get_key(), "Nav_1.0.0");
    EXPECT_EQ(nav.get_action(), Container_action::update);
    EXPECT_EQ(nav.get_type(), Container_type::ap_core);
    EXPECT_EQ(nav.get_image(), "");
    EXPECT_TRUE(nav.get_file_location_types().empty());

    EXPECT_EQ(radio.get_image(), "radio.img");
    EXPECT_EQ(radio.get_image_checksum(), "1234abcd");
    EXPECT_EQ(radio.get_config(), "radio_cfg.tar");
    // "bin" has an empty list yet counts as a file type. The types come back in alphabetical order
    // although the document writes "cfg" first.
    EXPECT_EQ(radio.get_file_location_types(), (std::vector<std::string>{"bin", "cfg"}));
    EXPECT_EQ(radio.get_file_locations("cfg"), (std::vector<std::string>{"etc/a.conf", "etc/b.conf"}));
    EXPECT_TRUE(radio.get_file_locations("bin").empty());
    EXPECT_EQ(radio.get_file_checksum("cfg", "etc/a.conf"), "9F2C");
    EXPECT_EQ(radio.get_file_checksum("cfg", "etc/b.conf"), "");
    // Removal names are not cut at ":", unlike file locations, so "x:y" stays one name.
    EXPECT_EQ(radio.get_remove_files("cfg"), (std::vector<std::string>{"x:y"}));
    EXPECT_EQ(cluster.get_step_count(), 4U);
}

// Pins down the leniency of the conversion: leading blanks and "0x" are accepted, and "1A2Bxyz"
// ends at the "x". "12345" is read as hexadecimal although it looks decimal: it is 74565, and
// 74565 - 65536 = 9029 remains in 16 bits. "-1" wraps to 65535.
TEST(Manifest_reader, ReadsTheAddressInBase16)
{
    const struct {
        json value;
        int expected;
    } cases[] = {
        {"1A2B", 6699}, {"0x1a2b", 6699}, {"  1a2b", 6699}, {"1A2Bxyz", 6699}, {"12345", 9029}, {"-1", 65535},
    };
    for (const auto& c : cases) {
        json document = valid_document();
        document["cluster"]["cluster_address"] = c.value;
        EXPECT_EQ(parse_cluster(document).get_address(), c.expected) << c.value;
    }
    json document = valid_document();
    // Without the member the address stays 0 and no error is raised.
    document["cluster"].erase("cluster_address");
    EXPECT_EQ(parse_cluster(document).get_address(), 0);
}

// The reader iterates whatever value it finds, so an object serves as a list: its member names are
// dropped and its values are read as entries. null and an empty array both give an empty list.
TEST(Manifest_reader, WalksListsAsTheLibraryIteratesThem)
{
    json document = valid_document();
    document["cluster"]["containers"] = json::parse(R"({
        "b": {"name": "zeta", "version": "1", "action": "install", "type": "ap_core"},
        "a": {"name": "alpha", "version": "1", "action": "install", "type": "ap_core"},
        "c": {"name": "alpha", "version": "1.0", "action": "install", "type": "ap_core"}})");
    const auto containers = parse_cluster(document).get_containers();
    ASSERT_EQ(containers.size(), 3U);
    // "1" and "1.0" both read as version 1.0.0, since parts that are not there stay 0. The two
    // "alpha" entries therefore share one key, and both are kept. Their action and type agree as
    // well, so it does not matter in which order std::sort leaves them.
    EXPECT_EQ(containers[0].get_key(), "alpha_1.0.0");
    EXPECT_EQ(containers[1].get_key(), "alpha_1.0.0");
    EXPECT_EQ(containers[2].get_key(), "zeta_1.0.0");

    for (const json& empty : {json(nullptr), json::array()}) {
        document["cluster"]["containers"] = empty;
        document["cluster"]["dependencies"] = empty;
        const Cluster cluster = parse_cluster(document);
        EXPECT_TRUE(cluster.get_containers().empty()) << empty;
        EXPECT_TRUE(cluster.get_dependencies().empty()) << empty;

        // The subscripts reach into a temporary document that ends with this statement, so the
        // entry has to be copied; a reference would dangle.
        json container = valid_document()["cluster"]["containers"][0];
        container["file_locations"] = empty;
        container["remove_files"] = empty;
        const Container read = parse_container(container);
        EXPECT_TRUE(read.get_file_location_types().empty()) << empty;
        EXPECT_TRUE(read.get_remove_file_types().empty()) << empty;
    }
    // The loop left "dependencies" as an empty array; erasing it reaches the separate branch of
    // parse_dependencies for an absent list.
    document["cluster"].erase("dependencies");
    EXPECT_TRUE(parse_dependencies(document).empty());
}

// The first ":" separates and later ones belong to the checksum: "a:b:c" gives "a" and "b:c". A
// cut at the last one would give the image "a:b".
TEST(Manifest_reader, SplitsImageAndFileChecksumsAtTheFirstColon)
{
    json container = valid_document()["cluster"]["containers"][0];
    container["image"] = "a:b:c";
    EXPECT_EQ(parse_container(container).get_image(), "a");
    EXPECT_EQ(parse_container(container).get_image_checksum(), "b:c");
    container["image"] = "plain.img";
    EXPECT_EQ(parse_container(container).get_image(), "plain.img");
    EXPECT_EQ(parse_container(container).get_image_checksum(), "");
}

// One row of the fault table: change is applied to a fresh valid_document(), after which
// parse_cluster must throw the standard exception that kind stands for, with text as its entire
// what().
struct Fault_case {
    std::string name;
    std::function<void(json&)> change;
    enum class Kind { invalid_argument, out_of_range } kind;
    std::string text;
};

constexpr auto bad_argument = Fault_case::Kind::invalid_argument;
constexpr auto out_of_range = Fault_case::Kind::out_of_range;

// Returns a reference, so an assignment through it changes the caller's document. Entry 0 is
// "radio", as nothing is sorted at this stage. Call it while "cluster" and "containers" are still
// there: operator[] on a non-const document inserts an absent key instead of failing.
json& first_container(json& document) { return document["cluster"]["containers"][0]; }

json& first_dependency(json& document) { return document["cluster"]["dependencies"][0]; }

// Texts are compared in full, so the rows also depend on the wording of the JSON library and, for
// "map::at" and "stoi", of the standard library. Changing either library may call for new texts
// here.
TEST(Manifest_reader, RefusesFaultsWithTheirExactTexts)
{
    const std::string prefix = "Invalid manifest: [json.exception.";
    // Some rows rest on less obvious paths. A string as "containers" is walked as a single entry,
    // which then fails in parse_container, hence the at() text. "diff" has an enumerator but is
    // not a word the table accepts. "80000000" is 2^31, one more than a 32-bit int can hold.
    const Fault_case cases[] = {
        {"no cluster", [](json& d) { d.erase("cluster"); }, bad_argument,
         prefix + "out_of_range.403] key 'cluster' not found"},
        {"document not an object", [](json& d) { d = json::array(); }, bad_argument,
         prefix + "type_error.304] cannot use at() with array"},
        {"cluster a string", [](json& d) { d["cluster"] = "x"; }, bad_argument,
         prefix + "type_error.304] cannot use at() with string"},
        {"no name", [](json& d) { d["cluster"].erase("cluster_name"); }, bad_argument,
         prefix + "out_of_range.403] key 'cluster_name' not found"},
        {"name a number", [](json& d) { d["cluster"]["cluster_name"] = 5; }, bad_argument,
         prefix + "type_error.302] type must be string, but is number"},
        {"cluster action upper case", [](json& d) { d["cluster"]["action"] = "Install"; }, out_of_range, "map::at"},
        {"no version", [](json& d) { d["cluster"].erase("version"); }, bad_argument,
         prefix + "out_of_range.403] key 'version' not found"},
        {"no containers", [](json& d) { d["cluster"].erase("containers"); }, bad_argument,
         prefix + "out_of_range.403] key 'containers' not found"},
        {"containers a string", [](json& d) { d["cluster"]["containers"] = "radio"; }, bad_argument,
         prefix + "type_error.304] cannot use at() with string"},
        {"address a number", [](json& d) { d["cluster"]["cluster_address"] = 12; }, bad_argument,
         prefix + "type_error.302] type must be string, but is number"},
        {"address not hexadecimal", [](json& d) { d["cluster"]["cluster_address"] = "zz"; }, bad_argument, "stoi"},
        {"address too large", [](json& d) { d["cluster"]["cluster_address"] = "80000000"; }, out_of_range, "stoi"},
        {"container action diff", [](json& d) { first_container(d)["action"] = "diff"; }, out_of_range, "map::at"},
        {"container type unknown", [](json& d) { first_container(d)["type"] = "AP_APP"; }, out_of_range, "map::at"},
        {"container without version", [](json& d) { first_container(d).erase("version"); }, bad_argument,
         prefix + "out_of_range.403] key 'version' not found"},
        {"image null", [](json& d) { first_container(d)["image"] = nullptr; }, bad_argument,
         prefix + "type_error.302] type must be string, but is null"},
        {"file locations an array of strings", [](json& d) { first_container(d)["file_locations"] = {"a"}; },
         bad_argument, prefix + "invalid_iterator.207] cannot use key() for non-object iterators"},
        {"remove files a string", [](json& d) { first_container(d)["remove_files"] = "a"; }, bad_argument,
         prefix + "invalid_iterator.207] cannot use key() for non-object iterators"},
        {"file list not an array", [](json& d) { first_container(d)["file_locations"]["cfg"] = "a"; }, bad_argument,
         prefix + "type_error.302] type must be array, but is string"},
        {"file list with a number", [](json& d) { first_container(d)["remove_files"]["cfg"] = {1}; }, bad_argument,
         prefix + "type_error.302] type must be string, but is number"},
        {"dependency without type", [](json& d) { first_dependency(d).erase("dependency_type"); }, bad_argument,
         prefix + "out_of_range.403] key 'dependency_type' not found"},
        {"dependency a number", [](json& d) { d["cluster"]["dependencies"] = {1}; }, bad_argument,
         prefix + "type_error.304] cannot use at() with number"},
        {"dependency operator a boolean", [](json& d) { first_dependency(d)["dependency_operator"] = true; },
         bad_argument, prefix + "type_error.302] type must be string, but is boolean"},
        {"container fault reported before a dependency fault",
         [](json& d) {
             // The dependency is damaged first and the container second, yet the container is
             // reported: the order comes from parse_cluster, which reads the containers before it
             // calls parse_dependencies.
             first_dependency(d).erase("dependency_name");
             first_container(d).erase("type");
         },
         bad_argument, prefix + "out_of_range.403] key 'type' not found"},
        // Names that later become file names are refused before any path is
        // built from them.
        {"container name with a slash", [](json& d) { first_container(d)["name"] = "../radio"; }, bad_argument,
         "Invalid manifest: container name \"../radio\" must not contain \"/\" or \"..\""},
        {"container name dot dot", [](json& d) { first_container(d)["name"] = ".."; }, bad_argument,
         "Invalid manifest: container name \"..\" must not contain \"/\" or \"..\""},
        {"image in another folder", [](json& d) { first_container(d)["image"] = "imgs/radio.img:ab"; }, bad_argument,
         "Invalid manifest: image name \"imgs/radio.img\" must not contain \"/\" or \"..\""},
        {"config dot dot", [](json& d) { first_container(d)["config"] = "..cfg.tar"; }, bad_argument,
         "Invalid manifest: configuration archive name \"..cfg.tar\" must not contain \"/\" or \"..\""},
        {"file path climbing out", [](json& d) { first_container(d)["file_locations"]["cfg"] = {"etc/../../x:1"}; },
         bad_argument, "Invalid manifest: configuration file path \"etc/../../x\" must not contain a \"..\" component"},
        {"removal climbing out", [](json& d) { first_container(d)["remove_files"]["cfg"] = {".."}; }, bad_argument,
         "Invalid manifest: file to remove \"..\" must not contain a \"..\" component"},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that one row's damage does not reach the next.
        json document = valid_document();
        c.change(document);
        // The two handlers can stand in either order, since neither exception class derives from
        // the other. An exception of another kind, such as a JSON library error left unwrapped,
        // escapes the loop and fails the test at that row.
        try {
            parse_cluster(document);
            // ADD_FAILURE() records the failure and carries on, so the later rows still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(c.kind, bad_argument) << c.name;
            EXPECT_EQ(std::string(error.what()), c.text) << c.name;
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(c.kind, out_of_range) << c.name;
            EXPECT_EQ(std::string(error.what()), c.text) << c.name;
        }
    }
}

// The counterpart of the refusals above. "..hidden" and "x..y" contain two adjacent dots, but as
// components they are longer than "..", so the paths pass. An image name is refused for ".."
// anywhere, and "radio.v2.img" passes because its dots are not adjacent.
TEST(Manifest_reader, KeepsNamesThatOnlyLookLikePaths)
{
    json document = valid_document();
    first_container(document)["image"] = "radio.v2.img";
    first_container(document)["file_locations"]["cfg"] = {"/etc/..hidden/a.conf", "etc/x..y"};
    const Cluster cluster = parse_cluster(document);
    EXPECT_EQ(cluster.get_containers()[1].get_image(), "radio.v2.img");
    EXPECT_EQ(cluster.get_containers()[1].get_file_locations("cfg").size(), 2U);
}

TEST(Manifest_reader, ReadsDocumentsFromFiles)
{
    const nx::testing::Temp_dir dir("ucm_manifest_test_");
    dir.write("cluster_ok.json", valid_document().dump());
    // The text stops after the colon, so the parser meets the end of the input where a value is
    // due.
    dir.write("cluster_bad.json", "{\"cluster\": ");
    const ara::ucm::fs::Directory directory(dir.path());

    EXPECT_EQ(parse_cluster(read_document(directory, "cluster_ok.json")).get_name(), "infotainment");
    try {
        read_document(directory, "cluster_bad.json");
        // FAIL() returns from the test and does not throw, so the handler below cannot take it for
        // the expected error.
        FAIL() << "a cut document was read";
    } catch (const std::invalid_argument& error) {
        // rfind() with position 0 can match at the very start alone, so a result of 0 means
        // "starts with". The rest of the message is the parser's own detail and is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Package: invalid manifest file: [json.exception.parse_error", 0), 0U)
            << error.what();
    }
    try {
        read_document(directory, "cluster_missing.json");
        FAIL() << "a missing document was read";
    } catch (const std::invalid_argument& error) {
        // What follows the prefix is the cause of the failed open, so the prefix alone is
        // compared.
        EXPECT_EQ(std::string(error.what()).rfind("Package: missing manifest file: ", 0), 0U) << error.what();
    }
}

// The reader keeps no state and its word tables are made on first use:
// threads reading at once (the first use among them when this case runs
// alone) each get the whole cluster.
TEST(Manifest_reader, ThreadsReadAtOnce)
{
    std::vector<std::future<std::string>> readers;
    for (int i = 0; i < 8; ++i) {
        // launch::async starts the reader at once on a thread of its own. The default policy may
        // put the work off until get(), and the readers would then run one after another.
        readers.push_back(std::async(std::launch::async, [] {
            std::string seen;
            // A later round overwrites the text of the one before, so the text of the last round
            // is what gets compared. An exception in an earlier round is still noticed, because
            // get() rethrows it in the main thread.
            for (int round = 0; round < 50; ++round) {
                // The document is built inside the round, so the threads share no input; the word
                // tables behind the reader are what they have in common.
                const Cluster cluster = parse_cluster(valid_document());
                seen = cluster.get_name() + " " + cluster.get_version().to_string() + " " +
                       to_string(cluster.get_action()) + " " + cluster.get_containers()[1].get_key() + " " +
                       to_string(cluster.get_containers()[0].get_type());
            }
            return seen;
        }));
    }
    for (auto& reader : readers) {
        // Container 1 is "radio" and container 0 is "Nav", whose type is ap_core.
        EXPECT_EQ(reader.get(), "infotainment 1.2.3 install radio_2.0.0 ap_core");
    }
}

} // namespace
