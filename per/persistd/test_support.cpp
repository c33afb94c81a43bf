/*
 * Gives tests a client that frames its messages by hand: a four-byte length in host byte order,
 * then that many bytes of JSON. JsonSocket only connects; later traffic uses the raw descriptor.
 * Replies are matched to requests by order alone, so an unread reply would be taken for the next
 * one's.
 */
#include "test_support.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "configuration_helper/hex_converter.h"
#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/socket.h"

namespace persistd_test {

Client::Client()
{
    auto socket = std::make_unique<configuration_helper::Socket>(AF_UNIX, SOCK_STREAM, 0);
    // Taken before the move below, which leaves `socket` null.
    m_raw = socket->get_raw();
    // A reply that does not come fails the test instead of holding it.
    const timeval bound{30, 0};
    ::setsockopt(m_raw, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    m_socket = std::make_unique<configuration_helper::JsonSocket>(std::move(socket));
}

// Defaulted here because unique_ptr needs the complete JsonSocket type to delete it.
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
        // For {"a":1} the length is 7, so 11 bytes are sent.
        const auto length = static_cast<std::uint32_t>(text.size());
        return std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + text;
    }());
}

void Client::send_raw(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes; MSG_NOSIGNAL makes a closed peer an error
        // instead of a SIGPIPE that would end the test.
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
        // End of stream, an error and the receive timeout all give the empty object.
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
    // Zero means the peer closed and nothing is left to read. MSG_PEEK leaves a waiting byte for
    // receive(), and an idle socket's -1 counts as connected.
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

nlohmann::json Client::sync() { return request({{"Command", "SyncToLocalStorage"}}); }

std::string hex(const std::string& bytes)
{
    return configuration_helper::hex_converter::to_hex_string(bytes.data(), bytes.size());
}

} // namespace persistd_test
