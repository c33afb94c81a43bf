// The receive, dispatch and send paths of one connection, driven directly
// the way a stream connection drives them: every byte sequence, status and
// answer is under the test's control.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection_impl.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/endpoint.h"
#include "rpc_test_support.h"

namespace oz::com::service::rpc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = Connection::Status;
using Control = net::Connection::Control;
using nx::com::runtime::Payload_view;
using test::Log_record;

constexpr std::uint16_t registry_interface = 16;
// Small enough for the table to test both sides of the limit with short frames: 64 bytes are
// dispatched, 65 are refused.
constexpr std::uint32_t small_limit = 64;

Payload_view view_of(Bytes bytes) { return Payload_view(std::make_shared<Bytes>(std::move(bytes))); }

// Built with the production encoder, so the tests follow the real layout. The table's case with
// another magic spells its bytes out, since this helper cannot produce one.
Bytes header(std::uint16_t interface_id, std::uint16_t method_id, std::uint32_t length)
{
    const auto bytes = proto::encode_header({interface_id, method_id, length});
    return Bytes(bytes.begin(), bytes.end());
}

// `first` is taken by value and returned, so frames can be chained in one expression without
// changing the operands.
Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Stands in for a stream connection: keeps what is sent and counts stops.
class Fake_stream final : public net::Connection {
public:
    const net::Endpoint& remote_endpoint() const override { return m_endpoint; }
    const net::Endpoint& local_endpoint() const override { return m_endpoint; }
    oz::com::Identity remote_identity() const override { return identity; }
    // One entry per call, so the size of `sent` also tells how many pieces a frame was split into.
    // The bytes are copied and can be compared after the view is gone.
    void transmit(const Payload_view& payload) override { sent.emplace_back(payload.begin, payload.end); }
    // Counted apart from stop(), so a test can tell which of the two a connection used.
    void close() override { ++closes; }
    void stop() override { ++stops; }

    oz::com::Identity identity;
    std::vector<Bytes> sent;
    int closes{0};
    int stops{0};

private:
    net::Endpoint m_endpoint;
};

class Receive_path : public ::testing::Test {
protected:
    // Every connection made in one test shares m_stream and m_log, so what is sent, stopped or
    // logged adds up across them. The arguments are those of an accepted connection: a stream is
    // given, a socket factory is not.
    std::shared_ptr<Connection_impl> make_accepted(std::uint16_t interface_id = registry_interface)
    {
        return std::make_shared<Connection_impl>(net::Raii_wrapper<net::Connection>(m_stream), m_logger, interface_id,
                                                 m_buffers, nullptr, small_limit);
    }

    // The methods every table case may reach.
    void register_methods(Connection& connection)
    {
        connection.register_method(1,
                                   [this](unsigned short value) { m_calls.push_back("1:" + std::to_string(value)); });
        connection.register_method(2, [this] { m_calls.push_back("2"); });
        // Registered so that a call is visible: a header with 0xFFFF and no payload goes through
        // the ordinary lookup.
        connection.register_method(proto::no_method, [this] { m_calls.push_back("ffff"); });
        connection.register_method(4, [](unsigned char) { throw std::runtime_error("boom"); });
        connection.register_method_impl(5, {});
    }

    // Feeds `bytes` as a stream connection would: `connected` first, then
    // exactly as many bytes as each answer asks for. Returns the last answer.
    std::size_t run_stream(Connection_impl& connection, const Bytes& bytes)
    {
        // Calls receive() itself, not a receive handler, so 0 means plainly that the connection
        // ends. For one frame with a two-byte payload the answers are 10, 2 and 10; the last asks
        // for a header that the 12 bytes no longer hold, so the loop stops and returns 10.
        std::size_t want = connection.receive(net::Result::connected, Payload_view());
        std::size_t position = 0;
        while (want != 0 && position + want <= bytes.size()) {
            const Bytes piece(bytes.begin() + static_cast<long>(position),
                              bytes.begin() + static_cast<long>(position + want));
            position += want;
            want = connection.receive(net::Result::data, view_of(piece));
        }
        return want;
    }

    // The callback captures the fixture and appends, so several connections may record into the
    // same list; tests clear it between them.
    Connection::Status_callback record_statuses()
    {
        return [this](Status status) { m_statuses.push_back(status); };
    }

    std::shared_ptr<Fake_stream> m_stream = std::make_shared<Fake_stream>();
    // Declared before m_logger, whose initializer uses it; members are initialized in order of
    // declaration.
    std::shared_ptr<Log_record> m_log = std::make_shared<Log_record>();
    std::shared_ptr<logging::Logger> m_logger = logging::create_logger_adapter_nx_com(m_log, logging::Context{0});
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers = std::make_shared<oz::com::Payload_buffer_manager>();
    std::vector<std::string> m_calls;
    std::vector<Status> m_statuses;
};

// One input stream and all that can be observed of it: the handlers called, the final answer and
// the log line. The expected statuses are derived from `last_answer`.
struct Stream_case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> calls;
    std::size_t last_answer; // 0: the connection ends
    std::string incident; // empty: nothing logged
};

TEST_F(Receive_path, frames_are_dispatched_or_end_the_connection)
{
    const Bytes seven{0x07, 0x00};
    // The text belongs to the standard library in use, so it is taken from the exception rather
    // than written out.
    const std::string bad_call = std::bad_function_call().what();
    // Arguments are read in little-endian order: 07 00 gives 7, and a payload of 0x01 bytes gives
    // 0x0101, which is 257. With method 0xFFFF a payload is awaited at its announced length but
    // then decoded as a header: ten bytes holding a valid header lead to method 2, while three
    // bytes fail the size check in decode_header.
    const std::vector<Stream_case> cases{
        {"one frame", header(16, 1, 2) + seven, {"1:7"}, 10, ""},
        {"empty payload, no parameters", header(16, 2, 0), {"2"}, 10, ""},
        {"two frames back to back", header(16, 2, 0) + header(16, 1, 2) + seven, {"2", "1:7"}, 10, ""},
        {"bytes after the last argument are skipped",
         header(16, 1, 4) + Bytes{0x07, 0x00, 0xEE, 0xEE} + header(16, 2, 0),
         {"1:7", "2"},
         10,
         ""},
        {"empty payload, a parameter expected",
         header(16, 1, 0),
         {},
         0,
         "failed parsing rpc payload (Read beyond the end of the data buffer)"},
        {"payload one byte short",
         header(16, 1, 1) + Bytes{0x07},
         {},
         0,
         "failed parsing rpc payload (Read beyond the end of the data buffer)"},
        {"another interface id", header(17, 2, 0), {}, 0, "failed parsing rpc header"},
        {"another magic",
         Bytes{0x3A, 0x5E, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00},
         {},
         0,
         "failed parsing rpc header"},
        {"unknown method 9", header(16, 9, 0), {}, 0, "unknown rpc method (9)"},
        {"method 0xFFFF without payload is looked up", header(16, 0xFFFF, 0), {"ffff"}, 10, ""},
        {"method 0xFFFF's payload is read as the next header",
         header(16, 0xFFFF, 10) + header(16, 2, 0),
         {"2"},
         10,
         ""},
        {"method 0xFFFF with a payload that is no header",
         header(16, 0xFFFF, 3) + Bytes{1, 2, 3},
         {},
         0,
         "failed parsing rpc header"},
        {"payload length at the limit", header(16, 1, small_limit) + Bytes(small_limit, 0x01), {"1:257"}, 10, ""},
        {"payload length above the limit",
         header(16, 1, small_limit + 1),
         {},
         0,
         "failed parsing rpc header (payload length 65 exceeds the limit of 64)"},
        {"payload length 4 GiB - 1",
         header(16, 1, 0xFFFFFFFF),
         {},
         0,
         "failed parsing rpc header (payload length 4294967295 exceeds the limit of 64)"},
        {"a handler that throws", header(16, 4, 1) + Bytes{0}, {}, 0, "failed parsing rpc payload (boom)"},
        {"an empty handler", header(16, 5, 0), {}, 0, "failed parsing rpc payload (" + bad_call + ")"},
        {"nothing is read after a failure", header(16, 9, 0) + header(16, 2, 0), {}, 0, "unknown rpc method (9)"},
        {"a dispatched frame is not undone by a later failure",
         header(16, 2, 0) + header(17, 2, 0),
         {"2"},
         0,
         "failed parsing rpc header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        m_statuses.clear();
        const auto connection = make_accepted();
        connection->set_status_callback(record_statuses());
        register_methods(*connection);
        // The log is shared by all cases, so only the lines added after this point belong to the
        // current one.
        const auto log_before = m_log->lines().size();

        EXPECT_EQ(run_stream(*connection, c.bytes), c.last_answer);
        EXPECT_EQ(m_calls, c.calls);
        // Each run starts with `connected`, so the first status is the same for good and bad
        // input. A failure adds exactly one more, whatever its cause: header, unknown method,
        // arguments or a throwing handler.
        std::vector<Status> expected{Status::connection_established};
        if (c.last_answer == 0) {
            expected.push_back(Status::communication_syntax_error);
        }
        EXPECT_EQ(m_statuses, expected);
        const auto lines = m_log->lines();
        const std::vector<std::string> logged(lines.begin() + static_cast<long>(log_before), lines.end());
        if (c.incident.empty()) {
            EXPECT_TRUE(logged.empty());
        } else {
            // The whole list is compared, so a failure logged twice would be caught too.
            EXPECT_EQ(logged, std::vector<std::string>{c.incident});
        }
    }
}

// An orderly close, an error and a failed connect look alike to the owner: each ends as
// connection_closed with answer 0. None is logged, unlike the failures of a frame in the table
// above.
TEST_F(Receive_path, stream_codes_become_statuses)
{
    const std::vector<std::pair<net::Result::Code, Status>> cases{
        {net::Result::closed, Status::connection_closed},
        {net::Result::error, Status::connection_closed},
        {net::Result::connect_failed, Status::connection_closed},
    };
    for (const auto& [code, status] : cases) {
        SCOPED_TRACE(int(code));
        m_statuses.clear();
        const auto connection = make_accepted();
        connection->set_status_callback(record_statuses());
        EXPECT_EQ(connection->receive(net::Result::connected, Payload_view()), proto::header_size);
        EXPECT_EQ(connection->receive(code, Payload_view()), 0u);
        EXPECT_EQ(m_statuses, (std::vector<Status>{Status::connection_established, status}));
    }
    EXPECT_TRUE(m_log->lines().empty());
}

// The temporary handler stores a status that comes before the owner has set its callback. Setting
// the callback delivers it at once, within the call, and uses it up, so a second callback gets
// nothing. Only one status is kept: after `connected` and `closed` the owner hears just
// connection_closed and must not count on seeing connection_established first.
TEST_F(Receive_path, a_recorded_status_reaches_the_owner_once_and_only_the_latest)
{
    const auto connection = make_accepted();
    connection->install_temporary_status_handler();
    connection->receive(net::Result::connected, Payload_view());
    connection->set_status_callback(record_statuses());
    EXPECT_EQ(m_statuses, std::vector<Status>{Status::connection_established});
    connection->set_status_callback(record_statuses());
    EXPECT_EQ(m_statuses.size(), 1u);

    m_statuses.clear();
    const auto later = make_accepted();
    later->install_temporary_status_handler();
    later->receive(net::Result::connected, Payload_view());
    later->receive(net::Result::closed, Payload_view());
    later->set_status_callback({}); // an empty callback takes nothing
    later->set_status_callback(record_statuses());
    EXPECT_EQ(m_statuses, std::vector<Status>{Status::connection_closed});
}

// The counterpart of the test above: with no temporary handler installed nothing is stored, so a
// callback set after `connected` is not told of it.
TEST_F(Receive_path, without_a_callback_a_status_is_lost)
{
    const auto connection = make_accepted();
    connection->receive(net::Result::connected, Payload_view());
    connection->set_status_callback(record_statuses());
    EXPECT_TRUE(m_statuses.empty());
}

// A handler or callback that replaces itself must not destroy the captures it is still using. Both
// read their text after the replacement, and 64 characters exceed the inline buffer of common
// std::string implementations, so the text lives on the heap, where a use after destruction is
// easiest to detect.
TEST_F(Receive_path, handlers_and_callbacks_may_replace_themselves_while_they_run)
{
    const auto connection = make_accepted();
    connection->register_method(2, [&, text = std::string(64, 'x')] {
        // Replaces the running handler; its captures must stay valid.
        connection->register_method(2, [&] { m_calls.push_back("second"); });
        connection->register_method(3, [&] { m_calls.push_back("added"); });
        m_calls.push_back(text.substr(0, 5));
    });
    // Clears itself and only then reads its own capture, as the handler above does.
    connection->set_status_callback([&, text = std::string(64, 'y')](Status) {
        connection->set_status_callback({});
        m_calls.push_back(text.substr(0, 1));
    });
    // "y" comes from the status told on `connected`, before any frame. The first frame runs the
    // old handler to its end, the second its replacement, and the third a method that did not
    // exist when the stream began.
    EXPECT_EQ(run_stream(*connection, header(16, 2, 0) + header(16, 2, 0) + header(16, 3, 0)), 10u);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"y", "xxxxx", "second", "added"}));
}

// Registering an id again replaces the handler silently; handlers neither add up nor is the second
// one refused.
TEST_F(Receive_path, the_last_registration_wins)
{
    const auto connection = make_accepted();
    connection->register_method(2, [&] { m_calls.push_back("first"); });
    connection->register_method(2, [&] { m_calls.push_back("last"); });
    run_stream(*connection, header(16, 2, 0));
    EXPECT_EQ(m_calls, std::vector<std::string>{"last"});
}

// One piece per frame: the stream writes it with one call, and a peer
// reads it whole.
TEST_F(Receive_path, a_frame_leaves_as_header_and_payload_in_one_piece)
{
    // Another interface id than the default, to show that the header carries the id the connection
    // was made with.
    const auto connection = make_accepted(17);
    connection->invoke_impl(9, {0x00, 0x00, 0x03, 0x00});
    connection->invoke_impl(0, {});
    ASSERT_EQ(m_stream->sent.size(), 2u);
    // Ten header bytes and four of payload, expected as a single entry of 14 bytes.
    Bytes first = header(17, 9, 4);
    first.insert(first.end(), {0x00, 0x00, 0x03, 0x00});
    EXPECT_EQ(m_stream->sent[0], first);
    EXPECT_EQ(m_stream->sent[1], header(17, 0, 0)); // an empty payload sends the header alone
}

TEST_F(Receive_path, stop_and_identity_go_to_the_stream_connection)
{
    m_stream->identity.kind = oz::com::Identity::Kind::posix;
    // The user id is the second member; three distinct values make a mix-up of the fields show.
    m_stream->identity.posix = {11, 22, 33};
    const auto connection = make_accepted();
    EXPECT_EQ(connection->remote_identity().kind, oz::com::Identity::Kind::posix);
    EXPECT_EQ(connection->remote_identity().posix.user_id, 22u);
    connection->stop();
    // stop() reaches the stream once and is not turned into a close().
    EXPECT_EQ(m_stream->stops, 1);
    EXPECT_EQ(m_stream->closes, 0);
    EXPECT_FALSE(connection->connect_to(net::Endpoint("x", true))); // the accepting side cannot connect
}

// A connection without a stream must accept every call quietly: sending, with or without
// arguments, and stopping simply return, and the identity is of kind `none` with port 0.
TEST_F(Receive_path, an_unconnected_connection_sends_nothing_and_has_no_identity)
{
    const auto connection = std::make_shared<Connection_impl>(nullptr, m_logger, registry_interface, m_buffers);
    connection->invoke_impl(1, {1, 2});
    connection->invoke(2);
    connection->stop();
    EXPECT_EQ(connection->remote_identity().kind, oz::com::Identity::Kind::none);
    EXPECT_EQ(connection->remote_identity().tcp_ip.port, 0);
    EXPECT_FALSE(connection->connect_to(net::Endpoint("x", true))); // no socket factory
}

// The two sides differ once there is nothing more to read. At the end of the stream the connecting
// side answers `finish`, the accepting side size 0 with `proceed`. With the connection gone the
// connecting side stops, while the accepting side asks for another ten bytes to discard.
TEST_F(Receive_path, receive_handlers_answer_by_side_and_by_liveness)
{
    struct Case {
        const char* name;
        bool accepting;
        bool alive;
        net::Result::Code code;
        Bytes bytes;
        Control expected;
    };
    // No methods are registered here, yet a header announcing two bytes is answered with 2: the
    // payload is asked for before a missing method matters.
    const std::vector<Case> cases{
        {"connecting, connected", false, true, net::Result::connected, {}, {10, Control::proceed}},
        {"connecting, payload asked", false, true, net::Result::data, header(16, 1, 2), {2, Control::proceed}},
        {"connecting, ended", false, true, net::Result::closed, {}, {0, Control::finish}},
        {"connecting, gone", false, false, net::Result::data, header(16, 1, 2), {0, Control::stop}},
        {"accepting, connected", true, true, net::Result::connected, {}, {10, Control::proceed}},
        {"accepting, payload asked", true, true, net::Result::data, header(16, 1, 2), {2, Control::proceed}},
        {"accepting, ended", true, true, net::Result::closed, {}, {0, Control::proceed}},
        {"accepting, gone", true, false, net::Result::data, header(16, 1, 2), {10, Control::proceed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = make_accepted();
        // Made while the connection is alive, as the handler takes its weak reference from it.
        auto handler = c.accepting ? Connection_impl::accepting_receive_handler(connection)
                                   : Connection_impl::connecting_receive_handler(connection);
        if (!c.alive) {
            // Drops the only owner. The handler holds just a weak reference, so this destroys the
            // connection and the next delivery finds it gone.
            connection.reset();
        }
        const Control answer = handler(c.code, c.bytes.empty() ? Payload_view() : view_of(c.bytes));
        // Size and action are compared; the third member of the answer, which tells whether a
        // payload is awaited, is not checked.
        EXPECT_EQ(answer.size, c.expected.size);
        EXPECT_EQ(answer.action, c.expected.action);
    }
}

} // namespace
} // namespace oz::com::service::rpc
