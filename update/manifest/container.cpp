#include "manifest/container.h"

#include <stdexcept>

namespace ara::ucm::manifest {

namespace {

Version parsed(const std::string& text)
{
    Version version;
    version.parse(text);
    return version;
}

const std::vector<std::string>& list_of(const std::map<std::string, std::vector<std::string>>& lists,
                                        const std::string& file_type)
{
    try {
        return lists.at(file_type);
    } catch (const std::out_of_range& error) {
        throw std::invalid_argument("Type name is invalid: " + file_type + ", " + error.what());
    }
}

std::vector<std::string> types_of(const std::map<std::string, std::vector<std::string>>& lists)
{
    std::vector<std::string> types;
    types.reserve(lists.size());
    for (const auto& entry : lists) {
        types.push_back(entry.first);
    }
    return types;
}

} // namespace

Container::Container(std::string container_name, const std::string& version_text, Container_action container_action,
                     Container_type container_type)
    : name(std::move(container_name)),
      version(parsed(version_text)),
      key(name + "_" + version.to_string()),
      action(container_action),
      type(container_type)
{
}

void Container::set_file_locations(const std::string& file_type, std::vector<std::string> paths)
{
    file_locations[file_type] = std::move(paths);
}

void Container::set_remove_files(const std::string& file_type, std::vector<std::string> names)
{
    remove_files[file_type] = std::move(names);
}

void Container::set_file_checksums(const std::string& file_type, std::vector<File_checksum> checksums)
{
    file_checksums[file_type] = std::move(checksums);
}

const std::vector<std::string>& Container::get_file_locations(const std::string& file_type) const
{
    return list_of(file_locations, file_type);
}

const std::vector<std::string>& Container::get_remove_files(const std::string& file_type) const
{
    return list_of(remove_files, file_type);
}

std::string Container::get_file_checksum(const std::string& file_type, const std::string& path) const
{
    for (const auto& [listed, checksum] : file_checksums.at(file_type)) {
        if (listed == path) {
            return checksum;
        }
    }
    return {};
}

std::vector<std::string> Container::get_file_location_types() const
{
    return types_of(file_locations);
}

std::vector<std::string> Container::get_remove_file_types() const
{
    return types_of(remove_files);
}

std::size_t Container::get_file_count() const
{
    std::size_t count = 0;
    for (const auto& entry : file_locations) {
        count += entry.second.size();
    }
    return count;
}

} // namespace ara::ucm::manifest
