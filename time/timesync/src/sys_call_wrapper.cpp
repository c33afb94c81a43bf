/*
 * Forwards operating-system calls through virtual methods and keeps the one shared object that the
 * time code calls them on. The forwarding methods log before they make the call, so that errno
 * afterwards belongs to the call and not to the log output. The shared object lives in a slot
 * behind a mutex: get_sys_call_wrapper() fills an empty slot and hands out a shared owner,
 * set_sys_call_wrapper() exchanges the content. A hook for tests runs at the moment when an empty
 * slot is about to be filled.
 */
#include "oz/tsyn/common/sys_call_wrapper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <utility>

#include "ara/log/logging.h"
#include "wrapper_slot_seam.h"

namespace oz::tsyn::common {

namespace {

ara::log::Logger& tysc_logger() { return ara::log::CreateLogger("TYSC", "time synchronization sys call wrapper"); }

// Guarded by the slot's mutex: the first connections or providers, made on
// several threads at once, would otherwise each fill it while the others
// read it. Never destroyed: a connection made while exit() destroys the
// statics still finds it.
std::shared_ptr<Sys_Call_Wrapper>& wrapper_slot()
{
    static std::shared_ptr<Sys_Call_Wrapper>& slot = *new std::shared_ptr<Sys_Call_Wrapper>;
    return slot;
}

// Guards the slot for get and set alike. It is never freed either, so a thread that still runs
// during exit() does not lock a destroyed mutex.
std::mutex& wrapper_mutex()
{
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

// The tests' seam (wrapper_slot_seam.h); never destroyed, as the slot.
struct Fill_hook {
    // Lets a fill without a hook pass on one atomic read, without taking the mutex below.
    std::atomic<bool> set{false};
    std::mutex mutex;
    std::function<void()> hook;
};

Fill_hook& fill_hook()
{
    static Fill_hook& hook = *new Fill_hook;
    return hook;
}

// Runs inside get_sys_call_wrapper() with the slot's mutex held: a hook must not call
// get_sys_call_wrapper() or set_sys_call_wrapper() on the same thread, as that would lock the
// mutex a second time.
void pass_fill_hook()
{
    Fill_hook& seam = fill_hook();
    if (!seam.set.load()) {
        return;
    }
    // Copied under the hook's mutex but called after its release: a hook may itself call
    // set_slot_fill_hook(), and a replacement from another thread does not destroy the function
    // while it runs.
    std::function<void()> hook;
    {
        std::lock_guard lock(seam.mutex);
        hook = seam.hook;
    }
    if (hook) {
        hook();
    }
}

} // namespace

namespace detail {

void set_slot_fill_hook(std::function<void()> hook)
{
    Fill_hook& seam = fill_hook();
    std::lock_guard lock(seam.mutex);
    seam.hook = std::move(hook);
    // Taken from the stored function, so an empty hook switches the seam off again.
    seam.set.store(static_cast<bool>(seam.hook));
}

} // namespace detail

Sys_Call_Wrapper::Sys_Call_Wrapper()
    : m_logger(tysc_logger()),
      m_nots_logger(ara::log::CreateLogger("NOTS", "time synchronization sys call wrapper without tsyn timestamps"))
{}

Sys_Call_Wrapper::~Sys_Call_Wrapper() = default;

int Sys_Call_Wrapper::close(int fd)
{
    m_logger.LogVerbose() << "sys call: close" << fd;
    // Cleared after the log output, which may itself change errno: a value other than 0 after the
    // call then comes from the call. The methods below keep the same order.
    errno = 0;
    return ::close(fd);
}

long Sys_Call_Wrapper::recv(int fd, void* buffer, unsigned long length, int flags)
{
    m_logger.LogVerbose() << "sys call: recv" << fd;
    errno = 0;
    return ::recv(fd, buffer, length, flags);
}

long Sys_Call_Wrapper::send(int fd, const void* buffer, unsigned long length, int flags)
{
    m_logger.LogVerbose() << "sys call: send" << fd;
    errno = 0;
    return ::send(fd, buffer, length, flags);
}

int Sys_Call_Wrapper::socket(int domain, int type, int protocol)
{
    m_logger.LogVerbose() << "sys call: socket";
    errno = 0;
    return ::socket(domain, type, protocol);
}

int Sys_Call_Wrapper::connect(int fd, const sockaddr* address, unsigned int length)
{
    m_logger.LogVerbose() << "sys call: connect" << fd;
    errno = 0;
    return ::connect(fd, address, length);
}

int Sys_Call_Wrapper::accept(int fd, sockaddr* address, unsigned int* length)
{
    m_logger.LogVerbose() << "sys call: accept" << fd;
    errno = 0;
    return ::accept(fd, address, length);
}

int Sys_Call_Wrapper::poll(pollfd* fds, unsigned long count, int timeout_ms)
{
    m_logger.LogVerbose() << "sys call: poll";
    errno = 0;
    return ::poll(fds, count, timeout_ms);
}

int Sys_Call_Wrapper::unlink(const std::string& path)
{
    m_logger.LogVerbose() << "sys call: unlink" << path;
    errno = 0;
    return ::unlink(path.c_str());
}

int Sys_Call_Wrapper::bind(int fd, const sockaddr* address, unsigned int length)
{
    m_logger.LogVerbose() << "sys call: bind" << fd;
    errno = 0;
    return ::bind(fd, address, length);
}

int Sys_Call_Wrapper::listen(int fd, int backlog)
{
    m_logger.LogVerbose() << "sys call: listen" << fd;
    errno = 0;
    return ::listen(fd, backlog);
}

int Sys_Call_Wrapper::shutdown(int fd, int how)
{
    m_logger.LogVerbose() << "sys call: shutdown" << fd;
    errno = 0;
    return ::shutdown(fd, how);
}

int Sys_Call_Wrapper::open(const char* path, int flags)
{
    m_logger.LogVerbose() << "sys call: open" << path;
    errno = 0;
    // Close-on-exec is added whatever the caller asks for, so a child program does not inherit the
    // descriptor. No mode is passed on, so the flags must not include one that needs it, such as
    // O_CREAT.
    return ::open(path, flags | O_CLOEXEC);
}

int Sys_Call_Wrapper::clock_gettime(int clock, timespec* time)
{
    // The level is asked first, so that no message is built on this path while verbose logging is
    // off.
    if (m_nots_logger.IsLogEnabled(ara::log::LogLevel::kVerbose)) {
        m_nots_logger.LogVerbose() << "sys call: clock_gettime" << clock;
    }
    errno = 0;
    return ::clock_gettime(static_cast<clockid_t>(clock), time);
}

int Sys_Call_Wrapper::get_errno()
{
    // Saved before the log output can overwrite it. errno is not cleared, so a caller may ask
    // twice about the same failure.
    const int value = errno;
    if (m_nots_logger.IsLogEnabled(ara::log::LogLevel::kVerbose)) {
        m_nots_logger.LogVerbose() << "sys call: get errno" << value;
    }
    return value;
}

int Sys_Call_Wrapper::stat(const char* path, struct stat* result)
{
    m_logger.LogVerbose() << "sys call: stat" << path;
    errno = 0;
    return ::stat(path, result);
}

DIR* Sys_Call_Wrapper::opendir(const char* path)
{
    m_logger.LogVerbose() << "sys call: opendir" << path;
    return ::opendir(path);
}

dirent* Sys_Call_Wrapper::readdir(DIR* directory)
{
    m_logger.LogVerbose() << "sys call: readdir";
    return ::readdir(directory);
}

int Sys_Call_Wrapper::closedir(DIR* directory)
{
    m_logger.LogVerbose() << "sys call: closedir";
    return ::closedir(directory);
}

std::shared_ptr<Sys_Call_Wrapper> get_sys_call_wrapper()
{
    auto& logger = tysc_logger();
    std::shared_ptr<Sys_Call_Wrapper> wrapper;
    bool created = false;
    {
        // Test and fill share one lock: of two threads that meet an empty slot, the first creates
        // the wrapper and the second finds it there. The log output waits until the lock is
        // released.
        std::lock_guard lock(wrapper_mutex());
        if (!wrapper_slot()) {
            pass_fill_hook();
            wrapper_slot() = std::make_shared<Sys_Call_Wrapper>();
            created = true;
        }
        // The copy is a further owner, so a wrapper in use lives on after set_sys_call_wrapper()
        // has replaced it in the slot.
        wrapper = wrapper_slot();
    }
    if (created) {
        logger.LogDebug() << "get_sys_call_wrapper(): Create system call wrapper ";
        logger.LogDebug() << "set_sys_call_wrapper()";
    } else {
        logger.LogDebug() << "get_sys_call_wrapper()";
    }
    return wrapper;
}

void set_sys_call_wrapper(std::shared_ptr<Sys_Call_Wrapper> wrapper)
{
    tysc_logger().LogDebug() << "set_sys_call_wrapper()";
    std::lock_guard lock(wrapper_mutex());
    // If the slot was the last owner, the old wrapper is destroyed here under the lock, so the
    // destructor of a derived wrapper must not call get_sys_call_wrapper() or
    // set_sys_call_wrapper().
    wrapper_slot() = std::move(wrapper);
}

} // namespace oz::tsyn::common
