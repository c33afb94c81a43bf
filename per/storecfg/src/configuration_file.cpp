/*
 * Reads the whole file and checks the nesting of its raw text before the parser sees it, so the
 * caller gets either nothing, one complete value or an exception.
 */
#include "configuration_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/json_depth.h"
#include "configuration_helper/logger.h"

namespace configuration_helper::detail {

std::optional<nlohmann::json> read_configuration_file(const std::string& path)
{
    if (!file_exists(path)) {
        get_logger().LogWarn() << "configuration: configuration file does not exist " << path;
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Counting levels on the text keeps the parser from building a value nested past the limit.
    if (json_nests_deeper_than(content, deepest_file_json)) {
        throw std::runtime_error("not a valid JSON file: " + path + " (nested more than " +
                                 std::to_string(deepest_file_json) + " levels deep)");
    }
    auto value = nlohmann::json::parse(content, nullptr, false);
    // With exceptions off, parse() reports bad text, an empty file included, as a discarded value;
    // the stream test catches a file that exists but could not be opened.
    if (!file || value.is_discarded()) {
        throw std::runtime_error("not a valid JSON file: " + path);
    }
    return value;
}

} // namespace configuration_helper::detail
