#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/log/common.h"

namespace configuration_helper {
class JsonSocket;
}

namespace persistd_test {

// A fresh directory under the system temp dir, removed with its content.
class Temp_dir {
public:
    Temp_dir();
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// Collects every log message while alive.
class Log_capture {
public:
    Log_capture();
    ~Log_capture();
    bool contains(ara::log::LogLevel level, const std::string& text) const;
    bool contains_text(const std::string& text) const;
    std::vector<std::string> texts() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<ara::log::LogLevel, std::string>> m_lines;
};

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
    // Empty object when nothing valid arrived.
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

}  // namespace persistd_test
