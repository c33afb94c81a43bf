#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/socket.h>

#include "configuration_helper/hex_converter.h"
#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/socket.h"
#include "oz/plk/log/capture.h"

namespace persistd_test {

Temp_dir::Temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "persistd_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

Temp_dir::~Temp_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
}

std::string read_file(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

Log_capture::Log_capture()
{
    // No sinks: the capture alone sees every level.
    configuration_helper::initialize_logging(
        "TEST", "persistd tests", ara::log::LogLevel::kVerbose, static_cast<ara::log::LogMode>(0));
    oz::plk::log::set_capture([this](const oz::plk::log::Record& record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(record.level, record.text);
    });
}

Log_capture::~Log_capture()
{
    oz::plk::log::set_capture({});
}

bool Log_capture::contains(ara::log::LogLevel level, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [l, t] : m_lines) {
        if (l == level && t.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool Log_capture::contains_text(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
        if (line.second.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Log_capture::texts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& line : m_lines) {
        result.push_back(line.second);
    }
    return result;
}

Client::Client()
{
    auto socket = std::make_unique<configuration_helper::Socket>(AF_UNIX, SOCK_STREAM, 0);
    m_raw = socket->get_raw();
    m_socket = std::make_unique<configuration_helper::JsonSocket>(std::move(socket));
}

Client::~Client() = default;

bool Client::connect(const std::string& socket_path)
{
    try {
        return m_socket->connect(socket_path);
    } catch (const std::exception&) {
        return false;
    }
}

nlohmann::json Client::open(const nlohmann::json& opening)
{
    send(opening);
    return receive();
}

void Client::send(const nlohmann::json& message)
{
    send_raw([&] {
        const std::string text = message.dump();
        const auto length = static_cast<std::uint32_t>(text.size());
        return std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + text;
    }());
}

void Client::send_raw(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(m_raw, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

nlohmann::json Client::receive()
{
    std::uint32_t length = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&length);
    while (got < sizeof(length)) {
        const auto n = ::recv(m_raw, bytes + got, sizeof(length) - got, 0);
        if (n <= 0) {
            return nlohmann::json::object();
        }
        got += static_cast<std::size_t>(n);
    }
    std::string text(length, '\0');
    got = 0;
    while (got < length) {
        const auto n = ::recv(m_raw, text.data() + got, length - got, 0);
        if (n <= 0) {
            return nlohmann::json::object();
        }
        got += static_cast<std::size_t>(n);
    }
    return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::json Client::request(const nlohmann::json& message)
{
    send(message);
    return receive();
}

bool Client::connected() const
{
    char byte = 0;
    const auto n = ::recv(m_raw, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n != 0;
}

nlohmann::json Client::set_value(const std::string& key, const std::string& value)
{
    return request({{"Command", "SetValue"}, {"Key", hex(key)}, {"Data", hex(value)}});
}

nlohmann::json Client::get_value(const std::string& key)
{
    return request({{"Command", "GetValue"}, {"Key", hex(key)}});
}

nlohmann::json Client::sync()
{
    return request({{"Command", "SyncToLocalStorage"}});
}

std::string hex(const std::string& bytes)
{
    return configuration_helper::hex_converter::to_hex_string(bytes.data(), bytes.size());
}

}  // namespace persistd_test
