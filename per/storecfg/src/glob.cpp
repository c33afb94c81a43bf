/*
 * Lists a directory by running the pattern "*" once at construction; get_file_list later copies
 * the paths from that stored result.
 */
#include "configuration_helper/glob.h"

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

Glob::Glob(const std::string& directory)
{
    // The pattern skips names that start with a dot. A directory without matches makes glob return
    // an error code, so it is logged and yields an empty list.
    const std::string pattern = add_slash(directory) + "*";
    m_return_code = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &m_result);
    if (m_return_code != 0) {
        get_logger().LogError() << "glob operation failed at: " << directory
                                << " with the error code: " << m_return_code;
    }
}

Glob::~Glob() { ::globfree(&m_result); }

std::vector<std::string> Glob::get_file_list() const
{
    std::vector<std::string> files;
    if (m_return_code != 0) {
        return files;
    }
    files.reserve(m_result.gl_pathc);
    for (std::size_t index = 0; index < m_result.gl_pathc; ++index) {
        files.emplace_back(m_result.gl_pathv[index]);
    }
    return files;
}

} // namespace configuration_helper
