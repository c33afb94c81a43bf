/*
 * Ties a file's removal to an object's lifetime: a leftover goes at construction, and whatever is
 * at the path goes at destruction.
 */
#include "configuration_helper/deleter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

Deleter::Deleter(std::string path) : m_path(std::move(path))
{
    if (file_exists()) {
        get_logger().LogWarn() << "file not supposed to exist, trying to delete it: " << m_path;
        delete_file();
    }
}

Deleter::~Deleter() { delete_file(); }

void Deleter::delete_file() const
{
    if (!file_exists()) {
        return;
    }
    if (std::remove(m_path.c_str()) != 0) {
        // Saved first, because the logging calls may overwrite errno.
        const int error = errno;
        get_logger().LogError() << "deletion of file " << m_path << " failed with error: " << std::strerror(error);
    }
}

// An empty path counts as no file, so nothing is deleted for it.
bool Deleter::file_exists() const { return !m_path.empty() && configuration_helper::file_exists(m_path); }

} // namespace configuration_helper
