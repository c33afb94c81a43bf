// libFuzzer target over the persistency protocol's stream frames: the bytes
// arrive on a real socket pair and are read frame by frame, alternately with
// and without a deadline, until the stream ends. Every member a message holds
// under a protocol word must read back unchanged after the message is built
// again and sent through a second socket pair.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "configuration_helper/daemon_protocol_definitions.h"
#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/socket.h"

namespace {

using configuration_helper::ExceptionDataConversionError;
using configuration_helper::JsonGenerator;
using configuration_helper::JsonParser;
using configuration_helper::JsonSocket;
using configuration_helper::Socket;
using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;
using Member = std::variant<std::string, bool, double>;

struct Socket_pair {
    Socket_pair()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            std::abort();
        }
        first = std::make_unique<JsonSocket>(std::make_unique<Socket>(ends[0]));
        second = std::make_unique<JsonSocket>(std::make_unique<Socket>(ends[1]));
    }
    std::unique_ptr<JsonSocket> first;
    std::unique_ptr<JsonSocket> second;
};

// The member as the first getter that accepts its JSON type reads it; empty
// for objects, arrays and null.
std::variant<std::monostate, Member> read_member(const JsonParser& message, word name)
{
    try {
        return Member(message.get_string(name));
    } catch (const ExceptionDataConversionError&) {}
    try {
        return Member(message.get_bool(name));
    } catch (const ExceptionDataConversionError&) {}
    try {
        return Member(message.get_double(name));
    } catch (const ExceptionDataConversionError&) {}
    return std::monostate{};
}

void check_round_trip(const JsonParser& message)
{
    JsonGenerator copy(word::response, word::ok);
    std::vector<std::pair<word, Member>> members;
    for (const auto& [name, text] : configuration_helper::daemon_protocol_definitions::daemon_protocol_map()) {
        if (!message.has_value(name)) {
            continue;
        }
        const auto member = read_member(message, name);
        if (const auto* value = std::get_if<Member>(&member)) {
            std::visit([&copy, name](const auto& v) { copy.append_pair(name, v); }, *value);
            members.emplace_back(name, *value);
            if (std::holds_alternative<std::string>(*value)) {
                static_cast<void>(message.get_enum(name));
            }
        }
    }
    Socket_pair pair;
    pair.first->send(copy);
    const JsonParser echoed = pair.second->recv();
    if (!echoed.is_valid()) {
        std::abort();
    }
    for (const auto& [name, value] : members) {
        const auto again = read_member(echoed, name);
        const auto* read = std::get_if<Member>(&again);
        if (read == nullptr || *read != value) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        configuration_helper::initialize_logging("FUZZ", "socket frame fuzz", ara::log::LogLevel::kOff,
                                                 ara::log::LogMode::kConsole);
        return true;
    }();
    static_cast<void>(quiet);
    // What fits into the socket's buffer at once, so that no writer thread
    // is needed.
    if (size > 64U * 1024U) {
        return 0;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::abort();
    }
    JsonSocket receiver(std::make_unique<Socket>(ends[0]));
    // Text past the end of the input never arrives; a bound below the
    // default keeps runs fast without sparing the refusal of longer texts.
    receiver.set_max_message_size(1U << 16U);
    if (size != 0 && ::send(ends[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    ::close(ends[1]);
    for (unsigned frame = 0; receiver.connected(); ++frame) {
        const JsonParser message = frame % 2 == 0 ? receiver.recv() : receiver.recv_message_with_timeout(1000);
        if (message.is_valid()) {
            check_round_trip(message);
        }
    }
    return 0;
}
