/*
 * Reads the time in nanoseconds from the system clock or from a PTP hardware clock. The PTP
 * provider settles on its clock once, in its constructor: find_device() names the device,
 * open_ptp() opens it, and open_clock() turns the descriptor into a clock id or falls back to
 * CLOCK_MONOTONIC. After that, get_time() calls read_time(), passes its error number to
 * set_status_flags() and range-checks the value. m_fd carries the constructor's result into the
 * readings: a negative one means the fallback clock, which reports itself as timed out and not
 * synchronised.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "ara/log/logging.h"
#include "oz/time/tsp/time_synchronization_provider.h"
#include "oz/tsyn/common/sys_call_wrapper.h"

namespace oz::time::tsp {

namespace {

// One whole second below what 64 bits of nanoseconds can hold, which is 9,223,372,036.854775807 s.
// With this limit any nanosecond part still fits: 9,223,372,035 s and 999,999,999 ns give
// 9,223,372,035,999,999,999.
constexpr std::int64_t max_seconds = 9'223'372'035;
constexpr long max_nanoseconds = 999'999'999;
// Longest device path, in characters, that find_device() returns.
constexpr std::size_t max_device_path = 255;

// Dynamic POSIX clock of a descriptor (the kernel's FD_TO_CLOCKID).
constexpr clockid_t fd_to_clock_id(int fd) { return static_cast<clockid_t>((~static_cast<unsigned>(fd) << 3) | 3U); }

// The clock-reading path formats its messages only when they are wanted.
template <typename Write>
void log_if(ara::log::Logger& logger, ara::log::LogLevel level, Write write)
{
    if (!logger.IsLogEnabled(level)) {
        return;
    }
    std::ostringstream text;
    write(text);
    switch (level) {
    case ara::log::LogLevel::kError:
        logger.LogError() << text.str();
        break;
    case ara::log::LogLevel::kDebug:
        logger.LogDebug() << text.str();
        break;
    // The callers in this file pass kError, kDebug or kVerbose, so this branch serves kVerbose.
    // Another level would be checked as itself but written as verbose.
    default:
        logger.LogVerbose() << text.str();
        break;
    }
}

} // namespace

// Counts from the epoch of system_clock, so the value jumps when the system time is set. The cast
// fixes the unit whatever tick the library's clock uses.
std::chrono::nanoseconds TSP_Impl_Local_OS_Time::get_time()
{
    log_if(m_nots_logger, ara::log::LogLevel::kVerbose,
           [](std::ostream& text) { text << "TSP_Impl_Local_OS_Time::get_time()"; });
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
}

TSP_Impl_TELM1_Synch_Slave::TSP_Impl_TELM1_Synch_Slave()
    : m_logger(ara::log::CreateLogger("TYP1", "time synchronization provider TELM1 sync slave")),
      m_nots_logger(
          ara::log::CreateLogger("NOTS", "time synchronization provider TELM1 sync slave without tsyn timestamps"))
{
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::TSP_Impl_TELM1_Synch_Slave() Entry";
    // Has to come first: the search and the opening below make their system calls through
    // m_wrapper.
    m_wrapper = oz::tsyn::common::get_sys_call_wrapper();
    const std::string device = find_device();
    if (!device.empty()) {
        open_ptp(device);
    } else {
        // Not fatal: m_fd keeps its initial -1, and open_clock() then chooses the fallback.
        m_logger.LogError() << "TSP_Impl_TELM1_Synch_Slave::open_ptp() No ptp device available!";
    }
    // Comes after open_ptp(), since m_fd decides which clock is used.
    open_clock();
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::TSP_Impl_TELM1_Synch_Slave() Exit";
}

TSP_Impl_TELM1_Synch_Slave::~TSP_Impl_TELM1_Synch_Slave()
{
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::~TSP_Impl_TELM1_Synch_Slave() Entry";
    // 0 is a valid descriptor, so the test is for a negative one. A failed close is logged and not
    // thrown, as an exception must not leave a destructor.
    if (m_fd >= 0 && m_wrapper->close(m_fd) == -1) {
        m_logger.LogError() << "TSP_Impl_TELM1_Synch_Slave::~TSP_Impl_TELM1_Synch_Slave() File descriptor close "
                               "failed. errno: "
                            << m_wrapper->get_errno();
    }
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::~TSP_Impl_TELM1_Synch_Slave() Exit";
}

// Returns the device path, or an empty string if the folder cannot be opened or has no fitting
// entry.
std::string TSP_Impl_TELM1_Synch_Slave::find_device()
{
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::find_device() Entry";
    std::string result;
    if (DIR* directory = m_wrapper->opendir(sysfs_directory)) {
        while (const dirent* entry = m_wrapper->readdir(directory)) {
            // The first match in directory order wins, and that order is not sorted. An entry
            // "ptp0" gives "/dev/ptp0"; "." and ".." do not match.
            if (std::strncmp(entry->d_name, "ptp", 3) == 0) {
                result = std::string("/dev/") + entry->d_name;
                break;
            }
        }
        // An error here is logged but does not discard the device already found.
        if (m_wrapper->closedir(directory) != 0) {
            m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::find_device() error while closing directory ";
        }
    }
    if (!result.empty()) {
        // An entry name of 255 characters with "/dev/" in front makes 260, which is cut to 255.
        result.resize(std::min(result.size(), max_device_path));
        m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::find_device() found device " << result
                              << "from given path";
    } else {
        m_logger.LogError() << "TSP_Impl_TELM1_Synch_Slave::find_device() No ptp device found from the given path !";
    }
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::find_device() Exit";
    return result;
}

int TSP_Impl_TELM1_Synch_Slave::open_device(const std::string& path)
{
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_device() Entry";
    int fd = -1;
    do {
        // A signal may interrupt the open, which says nothing about the device, so EINTR tries
        // again without a limit. Any other error ends the loop with fd at -1.
        fd = m_wrapper->open(path.c_str(), O_RDONLY);
    } while (fd == -1 && m_wrapper->get_errno() == EINTR);
    if (fd < 0) {
        m_logger.LogDebug() << "TSP_Impl_TELM1_Synch_Slave::open_device() ptp" << path << "not available";
        m_logger.LogDebug() << "TSP_Impl_TELM1_Synch_Slave::open_device() error:" << m_wrapper->get_errno();
    } else {
        m_logger.LogDebug() << "TSP_Impl_TELM1_Synch_Slave::open_device() device opened. device path:" << path;
        m_logger.LogDebug() << "TSP_Impl_TELM1_Synch_Slave::open_ptp() fd:" << fd;
    }
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_device() Exit";
    return fd;
}

void TSP_Impl_TELM1_Synch_Slave::open_ptp(const std::string& path)
{
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_ptp() Entry";
    const int fd = open_device(path);
    if (fd < 0) {
        m_logger.LogError() << "TSP_Impl_TELM1_Synch_Slave::open_ptp() No ptp device available!";
    }
    // Any failure is stored as -1, the mark that open_clock(), set_status_flags() and the
    // destructor test for.
    m_fd = fd < 0 ? -1 : fd;
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_ptp() Exit";
}

void TSP_Impl_TELM1_Synch_Slave::open_clock()
{
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_clock() Entry";
    if (m_fd < 0) {
        m_clock_id = CLOCK_MONOTONIC;
        m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_clock() use CLOCK_MONOTONIC id:" << m_clock_id;
    } else {
        // The id is computed from the descriptor, so it is valid while m_fd stays open. Descriptor
        // 5 gives ~5 = -6, shifted by three bits -48, and with the low bits 3 set -45.
        m_clock_id = fd_to_clock_id(m_fd);
        m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_clock() ptp clock id:" << m_clock_id;
    }
    m_logger.LogVerbose() << "TSP_Impl_TELM1_Synch_Slave::open_clock() Exit";
}

// Returns 0 or the error number, and leaves the judgement of it to set_status_flags().
int TSP_Impl_TELM1_Synch_Slave::read_time(timespec* time)
{
    using ara::log::LogLevel;
    log_if(m_nots_logger, LogLevel::kVerbose,
           [](std::ostream& text) { text << "TSP_Impl_TELM1_Synch_Slave::read_time() Entry"; });
    int result = 0;
    if (m_wrapper->clock_gettime(m_clock_id, time) != 0) {
        // Fetched before anything is logged, since logging may itself change errno.
        result = m_wrapper->get_errno();
        log_if(m_nots_logger, LogLevel::kError,
               [&](std::ostream& text) { text << "TSP_Impl_TELM1_Synch_Slave::read_time() error: " << result; });
    } else {
        log_if(m_nots_logger, LogLevel::kVerbose, [&](std::ostream& text) {
            text << "TSP_Impl_TELM1_Synch_Slave::read_time() time spec seconds:" << time->tv_sec
                 << " time spec nanoseconds:" << time->tv_nsec;
        });
    }
    log_if(m_nots_logger, LogLevel::kVerbose,
           [](std::ostream& text) { text << "TSP_Impl_TELM1_Synch_Slave::read_time() Exit"; });
    return result;
}

// Turns the result of a reading into the two flags. EAGAIN is tolerated, any other error throws,
// and success sets both flags by the kind of clock in use.
void TSP_Impl_TELM1_Synch_Slave::set_status_flags(const int& error)
{
    using ara::log::LogLevel;
    // m_synchronized keeps the value of the last good reading, so after EAGAIN a provider can be
    // synchronised and timed out at once.
    if (error == EAGAIN) {
        m_timed_out = true;
        log_if(m_nots_logger, LogLevel::kDebug,
               [](std::ostream& text) { text << "TSP_Impl_TELM1_Synch_Slave::set_status_flags() time out"; });
        return;
    }
    if (error != 0) {
        // Set before the throw, so a caller that catches the exception still sees the time-out.
        m_timed_out = true;
        constexpr const char* message =
            "TSP_Impl_TELM1_Synch_Slave::set_status_flags() could not read time from timer device.";
        log_if(m_nots_logger, LogLevel::kError, [&](std::ostream& text) { text << message; });
        throw std::runtime_error(message);
    }
    // A good reading of the PTP clock gives synchronised and not timed out; a good reading of
    // CLOCK_MONOTONIC gives the opposite of both.
    m_synchronized = m_fd >= 0;
    m_timed_out = m_fd < 0;
}

std::chrono::nanoseconds TSP_Impl_TELM1_Synch_Slave::get_time()
{
    using ara::log::LogLevel;
    log_if(m_nots_logger, LogLevel::kVerbose,
           [](std::ostream& text) { text << "TSP_Impl_TELM1_Synch_Slave::get_time() Entry"; });
    // Zeroed because EAGAIN does not end the call: the checks below then still read these fields.
    timespec time{};
    // The flags are updated before the range checks, so they change even if one of those throws.
    set_status_flags(read_time(&time));
    if (time.tv_sec < 0) {
        throw std::runtime_error("ptp returned seconds value is to large for 64bit signed");
    }
    log_if(m_nots_logger, LogLevel::kVerbose, [&](std::ostream& text) {
        text << "TSP_Impl_TELM1_Synch_Slave::get_time() chrono seconds:" << time.tv_sec
             << " chrono nanoseconds:" << time.tv_nsec;
    });
    if (time.tv_nsec > max_nanoseconds) {
        constexpr const char* message =
            "TSP_Impl_TELM1_Synch_Slave::get_time() ptp returned nanoseconds value that is larger than 1s";
        log_if(m_nots_logger, LogLevel::kError, [&](std::ostream& text) { text << message; });
        throw std::runtime_error(message);
    }
    // Too many seconds saturate instead of throwing: 9,223,372,036 s already returns the largest
    // 64-bit value.
    if (static_cast<std::int64_t>(time.tv_sec) > max_seconds) {
        log_if(m_nots_logger, LogLevel::kError, [](std::ostream& text) {
            text << "TSP_Impl_TELM1_Synch_Slave::get_time() ptp returned seconds value that is larger than "
                    "nanoseconds::max()";
        });
        return std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());
    }
    log_if(m_nots_logger, LogLevel::kVerbose,
           [](std::ostream& text) { text << "TSP_Impl_TELM1_Synch_Slave::get_time() Exit"; });
    // 12 s and 345 ns give 12,000,000,345. The seconds are widened before the multiplication, so
    // it is done in 64 bits even where time_t is narrower.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec);
}

} // namespace oz::time::tsp
