/*
 * Turns the JSON files of the limits folder into a table of write limits per port, and converts
 * statistics to and from JSON. read_limits_files checks the structure of each file and collects
 * those it accepts; read_limits_table then takes that list and checks the values, so a file can
 * pass the first step and still lose entries in the second. Both accept two layouts: one port
 * described at the top level, or several under "ports". Bad input is logged and skipped, so one
 * broken file does not keep the others from being read.
 */
#include "limits_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/glob.h"
#include "configuration_helper/json_depth.h"
#include "configuration_helper/json_elements.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "oz/plk/json/checked_get.h"

namespace persistency {

namespace {

using configuration_helper::for_each_element;

// False for a value that is not an object, such as a number, an array or null, so after true the
// member can be taken with at() without a throw.
bool has_member(const nlohmann::json& value, const char* name) { return value.is_object() && value.contains(name); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A limits file's JSON value; refused also when nested deeper than any of
// ours: the text of an entry refused is printed, which recurses through the
// value once per level until the stack ends.
nlohmann::json parse_limits_file(const std::string& path)
{
    std::ifstream stream(path);
    std::ostringstream content;
    // A file that cannot be read gives an empty text, which parse refuses with a parse_error like
    // any other broken file.
    content << stream.rdbuf();
    const std::string text = content.str();
    // Measured on the text, before a nested value exists. The exception is not one of the JSON
    // library's, so the caller catches it separately.
    if (configuration_helper::json_nests_deeper_than(text, configuration_helper::deepest_file_json)) {
        throw std::invalid_argument("nested more than " + std::to_string(configuration_helper::deepest_file_json) +
                                    " levels deep");
    }
    return nlohmann::json::parse(text);
}

} // namespace

// Checks only that the members are there, not their types: "hard":"x" passes here and is refused
// in read_limits_table. The message is logged as fatal, but the result is just false, and
// read_limits_files goes on with the next file.
bool is_limits_port_entry(const std::string& path, const nlohmann::json& port_entry)
{
    auto& logger = configuration_helper::get_logger();
    for (const char* name : {"port_name", "write_limits"}) {
        if (!has_member(port_entry, name)) {
            logger.LogFatal() << "limits file " << path << " misses member " << name;
            return false;
        }
    }
    const auto& limits = port_entry.at("write_limits");
    for (const char* name : {"soft", "hard"}) {
        if (!has_member(limits, name)) {
            logger.LogFatal() << "limits file " << path << " in member "
                              << "write_limits"
                              << " misses member " << name;
            return false;
        }
    }
    return true;
}

nlohmann::json read_limits_files(const std::string& limits_folder)
{
    auto& logger = configuration_helper::get_logger();
    // Null until the first push_back makes it an array, so a folder without an accepted file gives
    // null and not an empty array.
    nlohmann::json result;
    const configuration_helper::Glob listing(limits_folder);
    for (const auto& path : listing.get_file_list()) {
        struct stat status {};
        // Directories, and entries that vanished since the listing, are passed over without a
        // message.
        if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
            continue;
        }
        nlohmann::json file;
        try {
            file = parse_limits_file(path);
        } catch (const nlohmann::json::parse_error& error) {
            logger.LogWarn() << "Skipping file (" << path << ") parse error: " << quoted(error.what());
            continue;
        } catch (const std::invalid_argument& error) {
            logger.LogWarn() << "Skipping file (" << path << ") parse error: " << quoted(error.what());
            continue;
        }
        // Also true for valid JSON that is no object, such as a bare array.
        if (!has_member(file, "application_id")) {
            logger.LogWarn() << "File " << path << " misses member "
                             << "application_id"
                             << ". This is not a limits file, continue searching.";
            logger.LogWarn() << "skipping file: not valid limits schema: " << path;
            continue;
        }
        bool valid = true;
        if (!file.contains("ports")) {
            valid = is_limits_port_entry(path, file);
        } else {
            const auto& ports = file.at("ports");
            if (ports.is_array() || ports.is_object()) {
                // Over an object this visits the values, so ports given as {"x": {...}} are
                // checked like a list. An empty list has nothing to refuse, and its file is
                // accepted.
                for (const auto& entry : ports) {
                    if (!is_limits_port_entry(path, entry)) {
                        // One bad entry refuses the whole file, its good entries included.
                        valid = false;
                        break;
                    }
                }
            } else if (!ports.is_null()) {
                // A number, string or boolean is no object, so this call returns false and logs
                // which member is missed. Null passes like an empty list.
                valid = is_limits_port_entry(path, ports);
            }
        }
        if (valid) {
            result.push_back(std::move(file));
        } else {
            logger.LogWarn() << "skipping file: not valid limits schema: " << path;
        }
    }
    return result;
}

Port_key port_key_of(const nlohmann::json& entry, const nlohmann::json& port_entry)
{
    // With "ports" the application's name stands in the file and the port's name in the entry;
    // otherwise both stand in the file. A name that is not a string makes get throw.
    if (entry.is_object() && entry.contains("ports")) {
        return {entry.at("application_id").get<std::string>(), port_entry.at("port_name").get<std::string>()};
    }
    return {entry.at("application_id").get<std::string>(), entry.at("port_name").get<std::string>()};
}

Statistics_table read_limits_table(const nlohmann::json& limits)
{
    auto& logger = configuration_helper::get_logger();
    Statistics_table table;
    const auto add = [&](const nlohmann::json& file, const nlohmann::json& entry) {
        const Port_key key = port_key_of(file, entry);
        // Spans all files, not just the current one: the entry met first keeps its limits, and a
        // later one for the same application and port is logged and dropped.
        if (table.count(key) != 0) {
            logger.LogError() << "Duplicate limits for app: " << std::get<0>(key) << " port: " << std::get<1>(key);
            return;
        }
        const auto& write_limits = entry.at("write_limits");
        // The six counters start at 0; the last two fields are the soft and the hard limit.
        // checked_get throws for a value that does not fit, before anything is added for this
        // port.
        table.emplace(key, Statistics_record{0, 0, 0, 0, 0, 0,
                                             oz::plk::json::checked_get<std::uint64_t>(write_limits.at("soft"), "soft"),
                                             oz::plk::json::checked_get<std::uint64_t>(write_limits.at("hard"), "hard")});
    };
    for_each_element(limits, [&](const nlohmann::json& file) {
        // The catch is per file: a throw ends the rest of that file, while its entries added
        // before and the other files stay. With ports Q, R and S and a bad limit in R, only Q gets
        // into the table.
        try {
            if (file.is_object() && file.contains("ports")) {
                for_each_element(file.at("ports"), [&](const nlohmann::json& entry) { add(file, entry); });
            } else {
                // In the flat layout the file is its own port entry.
                add(file, file);
            }
        } catch (const std::exception& error) {
            // The cause names the member, as a limit beyond 64 bits is
            // refused like a limit of the wrong type.
            logger.LogError() << "Invalid limit entry: " << quoted(file.dump()) << ": " << error.what();
        }
    });
    return table;
}

// Each total is the current count plus the earlier one: 20 bytes read now and 100 earlier are
// written as 120. The limits are left out.
nlohmann::json record_to_json(const Statistics_record& record, const std::string& application_id,
                              const std::string& port_name)
{
    nlohmann::json element = nlohmann::json::object();
    element["application_id"] = application_id;
    element["port_name"] = port_name;
    element["read_bytes"] = record.get_read_bytes() + record.get_earlier_read_bytes();
    element["set_value_count"] = record.get_set_value_count() + record.get_earlier_set_value_count();
    element["written_bytes"] = record.get_written_bytes() + record.get_earlier_written_bytes();
    return element;
}

nlohmann::json read_previous_statistics(const configuration_helper::ServerConfigurationManager& configuration)
{
    auto& logger = configuration_helper::get_logger();
    // Chosen by existence alone: a statistics file that is there but broken gives null below, even
    // if the older version could be read.
    const std::string path = configuration_helper::file_exists(configuration.stats_file) ? configuration.stats_file
                                                                                         : configuration.old_stats_file;
    if (!configuration_helper::file_exists(path)) {
        logger.LogInfo() << "Couldn't find old statistic file.";
        return nullptr;
    }
    try {
        std::ifstream stream(path);
        return nlohmann::json::parse(stream);
    } catch (const nlohmann::json::parse_error& error) {
        logger.LogWarn() << ("Resetting statistics file: " + path + ", due it is invalid JSON: " + error.what());
        return nullptr;
    }
}

} // namespace persistency
