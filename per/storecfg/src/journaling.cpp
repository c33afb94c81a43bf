/*
 * Switches a file to data journaling by setting a flag on its inode. Failures are logged instead
 * of thrown, and nothing is returned, so a caller cannot tell from the call whether the mode was
 * set.
 */
#include <exception>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "ara/log/logger.h"
#include "configuration_helper/file_descriptor.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

void print_journaling_mode_operation_failure_error(const std::string& path)
{
    get_logger().LogError() << "failed to set FS_JOURNAL_DATA_FL mode to file:" << path;
}

void set_journaling_mode_to_file(const std::string& path)
{
    try {
        const File_descriptor file(path, O_RDWR);
        // The kernel reads and writes the inode flags as an int.
        int flags = 0;
        // The flags are read first because the set call replaces them as a whole: writing the
        // journaling bit alone would clear the others.
        if (::ioctl(file.get_raw(), FS_IOC_GETFLAGS, &flags) != 0) {
            print_journaling_mode_operation_failure_error(path);
            return;
        }
        flags |= FS_JOURNAL_DATA_FL;
        if (::ioctl(file.get_raw(), FS_IOC_SETFLAGS, &flags) != 0) {
            print_journaling_mode_operation_failure_error(path);
        }
    } catch (const std::exception& error) {
        // Two records: first the reason, then the path it concerns.
        get_logger().LogError() << error.what();
        print_journaling_mode_operation_failure_error(path);
    }
}

} // namespace configuration_helper
