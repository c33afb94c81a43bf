#pragma once

// A UNIX stream listener that never accepts, its backlog full: what a
// stalled daemon, or one whose socket another process floods, is to a new
// client. For the tests of a client's connect deadline: a blocking connect
// waits until a place frees (`free_one`) or the listener goes (`close`,
// then it is refused); a non-blocking one is answered EAGAIN.

#include <string>
#include <vector>

namespace nx::testing {

class Full_backlog {
public:
    // Binds and listens at `path` with the smallest backlog and connects
    // until a further connect would have to wait (EAGAIN); throws
    // std::system_error when that cannot be set up.
    explicit Full_backlog(const std::string& path);
    ~Full_backlog();
    Full_backlog(const Full_backlog&) = delete;
    Full_backlog& operator=(const Full_backlog&) = delete;

    // Accepts one waiting connection and closes it: a place frees.
    void free_one();
    // The listener goes and its path with it: a connect still waiting is
    // refused now.
    void close();
    int listener() const { return m_listener; }
    const std::string& path() const { return m_path; }

private:
    [[noreturn]] void fail(int error, const std::string& what);
    void release();

    std::string m_path;
    int m_listener = -1;
    std::vector<int> m_queued;
};

} // namespace nx::testing
