// The example service over TLS with a pre-shared key: a host stand-in in
// the process answers the framework's host requests (the client's type,
// 2003, and the PSK requests 2000 to 2002 from one identity and key) of
// the framework's TLS server sockets, on which the service then listens.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sfw_service_example {

struct PskSetting {
    std::string identity;
    std::vector<uint8_t> key;
};

// "IDENTITY:HEXKEY" (a key of 1 to 1024 bytes); false with `error` set.
bool parsePskSetting(const std::string& text, PskSetting& setting, std::string& error);

class TlsHost {
public:
    explicit TlsHost(const PskSetting& setting);
    ~TlsHost();
    TlsHost(const TlsHost&) = delete;
    TlsHost& operator=(const TlsHost&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace sfw_service_example
