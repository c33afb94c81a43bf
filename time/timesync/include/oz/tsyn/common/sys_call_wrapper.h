#pragma once

// The operating-system calls of the time libraries, behind one replaceable
// object so that tests can stand in for a PTP device or a failing socket.
// Every call clears errno first (except the directory calls and get_errno)
// and logs at verbose level; the clock-reading path logs through "NOTS".

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>

namespace ara::log {
class Logger;
}

namespace oz::tsyn::common {

class Sys_Call_Wrapper {
public:
    Sys_Call_Wrapper();
    virtual ~Sys_Call_Wrapper();
    Sys_Call_Wrapper(const Sys_Call_Wrapper&) = delete;
    Sys_Call_Wrapper& operator=(const Sys_Call_Wrapper&) = delete;

    virtual int close(int fd);
    virtual long recv(int fd, void* buffer, unsigned long length, int flags);
    virtual long send(int fd, const void* buffer, unsigned long length, int flags);
    virtual int socket(int domain, int type, int protocol);
    virtual int connect(int fd, const sockaddr* address, unsigned int length);
    virtual int accept(int fd, sockaddr* address, unsigned int* length);
    // poll rather than select: select cannot watch a descriptor above 1023,
    // which a busy process reaches.
    virtual int poll(pollfd* fds, unsigned long count, int timeout_ms);
    virtual int unlink(const std::string& path);
    virtual int bind(int fd, const sockaddr* address, unsigned int length);
    virtual int listen(int fd, int backlog);
    virtual int shutdown(int fd, int how);
    virtual int open(const char* path, int flags);
    virtual int clock_gettime(int clock, timespec* time);
    virtual int get_errno();
    virtual int stat(const char* path, struct stat* result);
    virtual DIR* opendir(const char* path);
    virtual dirent* readdir(DIR* directory);
    virtual int closedir(DIR* directory);

private:
    ara::log::Logger& m_logger;
    ara::log::Logger& m_nots_logger;
};

// The process-wide wrapper, created on first use. Replace it before any
// connection or clock provider exists; an empty pointer makes the next get
// create a new default wrapper.
std::shared_ptr<Sys_Call_Wrapper> get_sys_call_wrapper();
void set_sys_call_wrapper(std::shared_ptr<Sys_Call_Wrapper> wrapper);

} // namespace oz::tsyn::common
