#pragma once

// A blocking loopback HTTP/1.1 client for the server's tests: sends bytes
// as given and reads one reply (head, then a Content-Length body), each
// read bounded by a receive time-out, so that a server that stalls fails
// the test instead of hanging it.

#include <cstdint>
#include <map>
#include <string>

namespace ara::rest::test {

struct Raw_reply {
    std::string status_line;
    std::map<std::string, std::string> fields;
    std::string body;
    bool closed = false;  // the server closed before a full reply

    int status() const;
    std::string field(const std::string& name) const;
};

class Raw_http {
public:
    Raw_http(const std::string& address, std::uint16_t port);
    ~Raw_http();
    Raw_http(const Raw_http&) = delete;
    Raw_http& operator=(const Raw_http&) = delete;

    void send(const std::string& bytes);
    Raw_reply read_reply();
    // True when the server closed the connection (reads 0) within the bound.
    bool closed_by_server();

private:
    bool read_some(std::string& into);

    int m_fd = -1;
    std::string m_buffer;
};

// A request with Host, then one reply on a fresh connection.
Raw_reply get(std::uint16_t port, const std::string& target, const std::string& host);

} // namespace ara::rest::test
