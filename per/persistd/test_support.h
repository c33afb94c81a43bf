#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace configuration_helper {
class JsonSocket;
}

namespace persistd_test {

using nx::testing::exists;
using nx::testing::Log_capture;
using nx::testing::read_file;
using nx::testing::Temp_dir;
using nx::testing::write_file;

// A client speaking the daemon protocol directly.
class Client {
public:
    Client();
    ~Client();
    bool connect(const std::string& socket_path);
    // Sends the opening message and returns the first reply.
    nlohmann::json open(const nlohmann::json& opening);
    nlohmann::json request(const nlohmann::json& message);
    void send(const nlohmann::json& message);
    // Raw bytes, for malformed frames.
    void send_raw(const std::string& bytes);
    // Empty object when nothing valid arrived (within 30 s).
    nlohmann::json receive();
    bool connected() const;

    nlohmann::json set_value(const std::string& key, const std::string& value);
    nlohmann::json get_value(const std::string& key);
    nlohmann::json sync();

private:
    std::unique_ptr<configuration_helper::JsonSocket> m_socket;
    int m_raw = -1;
};

std::string hex(const std::string& bytes);

} // namespace persistd_test
