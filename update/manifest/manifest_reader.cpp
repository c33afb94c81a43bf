/*
 * Builds a Cluster from a JSON document by asking the JSON library for named members and letting
 * its exceptions report what does not fit. parse_cluster drives the work: it reads the cluster's
 * own members, hands the entries of "containers" to parse_container and passes the whole document
 * to parse_dependencies. read_document stands before this chain and supplies the document from a
 * file. No state is kept between calls, so the order of reads inside the functions decides which
 * of several faults is reported.
 */
#include "manifest/manifest_reader.h"

#include <algorithm>
#include <istream>
#include <stdexcept>

namespace ara::ucm::manifest {

namespace {

using json = nlohmann::json;

// Nothing is converted: a number, boolean or null makes get() throw the library's type error, so 5
// is refused and not read as "5".
std::string text_of(const json& value)
{
    return value.get<std::string>();
}

// Looks at the pieces between slashes one by one: "etc/../x" holds the piece ".." and gives true,
// "etc/x..y" gives false. An empty path is one empty piece and gives false.
bool has_parent_component(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        // The cap matters for the last piece: find() gives npos there, and npos + 1 would wrap to
        // 0 and start the scan again without end.
        const auto end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Stricter than refuse_unsafe_path: ".." is refused anywhere in the text, so "..cfg.tar" fails
// although it holds no ".." component.
void refuse_unsafe_name(const char* what, const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        throw std::invalid_argument(std::string("Invalid manifest: ") + what + " \"" + name +
                                    "\" must not contain \"/\" or \"..\"");
    }
}

void refuse_unsafe_path(const char* what, const std::string& path)
{
    if (has_parent_component(path)) {
        throw std::invalid_argument(std::string("Invalid manifest: ") + what + " \"" + path +
                                    "\" must not contain a \"..\" component");
    }
}

// Cuts "path:checksum" at the first ":"; without one the checksum is empty.
File_checksum split_checksum(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        return {text, {}};
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// "1A2B" gives 6699. "12345" is 74565, whose low 16 bits are 9029. "80000000" does not fit an int,
// so stoi throws before the cut to 16 bits.
std::uint16_t read_address(const json& value)
{
    // Base 16 with the standard conversion's leniency (blanks, sign, 0x,
    // trailing text); only the low 16 bits are an address.
    const int number = std::stoi(text_of(value), nullptr, 16);
    return static_cast<std::uint16_t>(number);
}

void read_file_locations(Container& container, const json& lists)
{
    // key() of a non-object iterator is the library's own refusal of an
    // array or a plain value here; null and [] give no file types.
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        const std::string& file_type = it.key();
        const auto texts = it.value().get<std::vector<std::string>>();
        std::vector<std::string> paths;
        std::vector<File_checksum> checksums;
        paths.reserve(texts.size());
        checksums.reserve(texts.size());
        for (const auto& text : texts) {
            auto pair = split_checksum(text);
            refuse_unsafe_path("configuration file path", pair.first);
            // The path is copied before the next statement moves the pair away; in the other order
            // an emptied path could be stored.
            paths.push_back(pair.first);
            checksums.push_back(std::move(pair));
        }
        container.set_file_locations(file_type, std::move(paths));
        container.set_file_checksums(file_type, std::move(checksums));
    }
}

void read_remove_files(Container& container, const json& lists)
{
    for (auto it = lists.begin(); it != lists.end(); ++it) {
        const std::string& file_type = it.key();
        auto names = it.value().get<std::vector<std::string>>();
        for (const auto& name : names) {
            refuse_unsafe_path("file to remove", name);
        }
        container.set_remove_files(file_type, std::move(names));
    }
}

std::vector<Container> read_containers(const json& list)
{
    std::vector<Container> containers;
    // An array gives its elements, an object its member values by name, null
    // nothing, and any other value itself once (which then fails as an entry).
    for (const auto& entry : list) {
        containers.push_back(parse_container(entry));
    }
    // The result follows Container's own ordering, so an index into it says nothing about the
    // position in the manifest.
    std::sort(containers.begin(), containers.end());
    return containers;
}

} // namespace

// Required members are looked up before name and version are turned into text, so an absent
// "version" is reported ahead of a "name" that is a number. An absent optional member leaves its
// setter uncalled, while a null "image" or "config" counts as present and is refused by text_of.
Container parse_container(const json& entry)
{
    const json& name = entry.at("name");
    const auto action = container_action_table().at(text_of(entry.at("action")));
    const json& version = entry.at("version");
    const auto type = container_type_table().at(text_of(entry.at("type")));
    Container container(text_of(name), text_of(version), action, type);
    refuse_unsafe_name("container name", container.get_name());

    if (entry.contains("image")) {
        auto [image, checksum] = split_checksum(text_of(entry.at("image")));
        refuse_unsafe_name("image name", image);
        container.set_image(std::move(image));
        container.set_image_checksum(std::move(checksum));
    }
    if (entry.contains("config")) {
        auto config = text_of(entry.at("config"));
        refuse_unsafe_name("configuration archive name", config);
        container.set_config(std::move(config));
    }
    if (entry.contains("file_locations")) {
        read_file_locations(container, entry.at("file_locations"));
    }
    if (entry.contains("remove_files")) {
        read_remove_files(container, entry.at("remove_files"));
    }
    return container;
}

// Wraps library errors itself because it can be called alone. Under parse_cluster the prefix still
// appears once: what leaves here is a std::invalid_argument, which the json::exception handler
// there does not catch. Entries keep the document's order, duplicates included.
std::vector<Dependency> parse_dependencies(const json& document)
{
    try {
        const json& cluster = document.at("cluster");
        if (!cluster.contains("dependencies")) {
            return {};
        }
        std::vector<Dependency> dependencies;
        for (const auto& entry : cluster.at("dependencies")) {
            const json& name = entry.at("dependency_name");
            const json& version = entry.at("dependency_version");
            const json& operator_text = entry.at("dependency_operator");
            const json& type = entry.at("dependency_type");
            auto name_text = text_of(name);
            auto version_text = text_of(version);
            auto operator_value = text_of(operator_text);
            auto type_text = text_of(type);
            dependencies.emplace_back(std::move(name_text), std::move(version_text), std::move(operator_value),
                                      std::move(type_text));
        }
        return dependencies;
    } catch (const json::exception& error) {
        throw std::invalid_argument(std::string("Invalid manifest: ") + error.what());
    }
}

Cluster parse_cluster(const json& document)
{
    try {
        const json& cluster = document.at("cluster");
        std::uint16_t address = 0;
        // contains() is false for a value that is not an object, so a "cluster" that is a plain
        // string gets past this test and is refused by at() below.
        if (cluster.contains("cluster_address")) {
            address = read_address(cluster.at("cluster_address"));
        }
        const json& name = cluster.at("cluster_name");
        const auto action = cluster_action_table().at(text_of(cluster.at("action")));
        const json& version = cluster.at("version");
        auto containers = read_containers(cluster.at("containers"));
        auto dependencies = parse_dependencies(document);
        return Cluster(address, text_of(name), action, text_of(version), std::move(containers),
                       std::move(dependencies));
    } catch (const json::exception& error) {
        // json::out_of_range is unrelated to std::out_of_range, so "map::at" from a word table and
        // "stoi" from the address pass this handler unchanged.
        throw std::invalid_argument(std::string("Invalid manifest: ") + error.what());
    }
}

json read_document(const fs::Directory& directory, const std::string& name)
{
    std::unique_ptr<std::istream> in;
    try {
        in = directory.open_file(name);
        if (!*in) {
            // Thrown inside the try so that a stream in a failed state ends in the same "missing
            // manifest file" message as a failed open.
            throw std::runtime_error("cannot read " + name);
        }
    } catch (const std::runtime_error& error) {
        throw std::invalid_argument(std::string("Package: missing manifest file: ") + error.what());
    }
    try {
        return json::parse(*in);
    } catch (const json::exception& error) {
        throw std::invalid_argument(std::string("Package: invalid manifest file: ") + error.what());
    }
}

} // namespace ara::ucm::manifest
