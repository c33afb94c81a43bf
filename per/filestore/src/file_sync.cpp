/*
 * Opens the file by path on a descriptor of its own, syncs its data and closes it, turning
 * failures into warnings.
 */
#include "file_sync.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"

namespace ara::per {

void sync_file_data(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_APPEND);
    if (descriptor < 0) {
        // Saved at once, because the logging calls may change errno before strerror() reads it.
        const int error = errno;
        configuration_helper::get_logger().LogWarn()
            << "failed to open file for fsync " << path << ": " << std::strerror(error);
        return;
    }
    if (::fdatasync(descriptor) != 0) {
        const int error = errno;
        configuration_helper::get_logger().LogWarn() << "failed to fsync " << path << ": " << std::strerror(error);
    }
    ::close(descriptor);
}

} // namespace ara::per
