/*
 * Runs a registry daemon on its loop and talks to it from the test through a plain blocking
 * socket. A request goes out through Peer::send as header plus payload, replies come back through
 * read_frame, and text_of turns them into short strings to compare. Start, stop and teardown of
 * the component are handed to the daemon's loop, while Held_executor passes tasks between threads
 * under one mutex. The daemon has to be started before a Peer is constructed.
 */
#include "daemon_test_support.h"

#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include <asio/write.hpp>

#include "nx/com/runtime/payload.h"
#include "oz/com/registry/daemon_component.h"
#include "oz/com/service/rpc/deserializer.h"
#include "oz/com/service/rpc/proto.h"
#include "test_endpoint_factory.h"
#include "../protocol.h"

namespace oz::com::registry::test {

void Held_executor::post(std::move_only_function<void()>&& task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_changed.notify_all();
}

std::size_t Held_executor::size() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

// Waits for at least count tasks and leaves them queued: with three held, wait_for(2) returns true
// at once. False means long_wait ran out first.
bool Held_executor::wait_for(std::size_t count) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, long_wait, [&] { return m_tasks.size() >= count; });
}

// Empties the queue under the lock but lets the caller run the tasks after it is released. A task
// that posts again therefore doesn't deadlock on the mutex; its new task lands in the fresh queue.
std::deque<std::move_only_function<void()>> Held_executor::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_tasks, {});
}

// Process id and object address together keep the gateway names of daemons that are alive at the
// same time apart.
Daemon::Daemon(const std::string& socket_path, std::shared_ptr<oz::com::Task_executor> executor)
    : gateway_prefix("auds://nx_regsrv_gw_" + std::to_string(::getpid()) + "_" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "_"),
      endpoint(oz::com::service::net::Endpoint::from_string("uds://" + socket_path))
{
    if (!executor) {
        executor = std::make_shared<Loop_executor>(stack.loop.io());
    }
    component = create_component(endpoint, stack.rpc->get_acceptor_factory(),
                                 create_counting_endpoint_factory(gateway_prefix), std::move(executor), stack.logger);
    registry = component->get_registry();
}

Daemon::~Daemon() { destroy(); }

void Daemon::start()
{
    stack.loop.run([this] { component->start(std::make_unique<Ipc_double>(own_ipc)).get(); });
}

void Daemon::stop()
{
    stack.loop.run([this] { component->stop().get(); });
}

void Daemon::destroy()
{
    // The test's reference to the registry goes before the component, both within one loop task. A
    // second call finds empty pointers and resets nothing, so the destructor may follow an
    // explicit destroy().
    stack.loop.run([this] {
        registry.reset();
        component.reset();
    });
}

Peer::Peer(const std::string& socket_path) : m_socket(m_io)
{
    // This overload throws when nothing listens at socket_path.
    m_socket.connect(asio::local::stream_protocol::endpoint(socket_path));
}

Peer::~Peer() { close(); }

void Peer::send(std::uint16_t method_id, const Bytes& payload)
{
    // The length in the header counts the payload alone: five payload bytes give a frame of
    // header_size + 5.
    const auto header = oz::com::service::rpc::proto::encode_header(
        {protocol::interface_id, method_id, static_cast<std::uint32_t>(payload.size())});
    Bytes frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    send_raw(frame);
}

void Peer::send_raw(const Bytes& bytes)
{
    // The daemon may already have hung up on this peer, so a failed write is dropped here and
    // shows up in the next read or in sees_close().
    std::error_code ignored;
    asio::write(m_socket, asio::buffer(bytes), ignored);
}

// Collects pieces until size bytes are in: if 12 are wanted and 5 arrive, the next read asks for 7
// at data + 5. The timeout starts anew for each piece, and end of stream arrives as an error,
// giving false.
bool Peer::read_exactly(std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    const int timeout = static_cast<int>(std::chrono::milliseconds(long_wait).count());
    while (done < size) {
        pollfd waiting{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&waiting, 1, timeout) != 1) {
            return false;
        }
        std::error_code error;
        const std::size_t got = m_socket.read_some(asio::buffer(data + done, size - done), error);
        if (error) {
            return false;
        }
        done += got;
    }
    return true;
}

Peer::Frame Peer::read_frame()
{
    Frame frame;
    std::uint8_t header[oz::com::service::rpc::proto::header_size];
    if (!read_exactly(header, sizeof header)) {
        ADD_FAILURE() << "no frame from the daemon";
        return frame;
    }
    const auto decoded = oz::com::service::rpc::proto::decode_header(header, sizeof header);
    if (!decoded) {
        ADD_FAILURE() << "bad frame header from the daemon";
        return frame;
    }
    frame.payload.resize(decoded->payload_length);
    if (!frame.payload.empty() && !read_exactly(frame.payload.data(), frame.payload.size())) {
        ADD_FAILURE() << "frame cut short";
        return frame;
    }
    // The ids are filled in only once the whole payload has been read, so every failed read leaves
    // method_id at 0xFFFF, which callers test for.
    frame.interface_id = decoded->interface_id;
    frame.method_id = decoded->method_id;
    return frame;
}

std::string Peer::connect()
{
    before_connect_result.clear();
    send(protocol::method::connect, {});
    for (;;) {
        auto frame = read_frame();
        if (frame.method_id == protocol::method::connect_result) {
            return text_of(frame);
        }
        // Without this exit a silent or closed connection would keep the loop reading forever.
        if (frame.method_id == 0xFFFF) {
            return {};
        }
        before_connect_result.push_back(std::move(frame));
    }
}

// Data still in flight is read and thrown away until the stream ends. A reset counts as a close
// too, since a UNIX socket closed with unread input can report that instead of end of file.
bool Peer::sees_close()
{
    std::uint8_t sink[256];
    const int timeout = static_cast<int>(std::chrono::milliseconds(long_wait).count());
    for (;;) {
        pollfd waiting{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&waiting, 1, timeout) != 1) {
            return false;
        }
        std::error_code error;
        m_socket.read_some(asio::buffer(sink), error);
        if (error) {
            return error == asio::error::eof || error == asio::error::connection_reset;
        }
    }
}

void Peer::close()
{
    std::error_code ignored;
    m_socket.close(ignored);
}

oz::com::Identity process_identity(std::uint32_t user, std::uint32_t process)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::posix;
    // The process comes first here, the reverse of the parameter order, and user fills both
    // remaining fields.
    identity.posix = {process, user, user};
    return identity;
}

// Success for service S, instance 1 and registration 7 reads "result S/1 7 true". A frame from a
// failed read falls through to the default and reads "method 65535".
std::string text_of(const Peer::Frame& frame)
{
    using oz::com::service::rpc::Deserializer;
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(frame.payload.begin(), frame.payload.end());
    Deserializer in{nx::com::runtime::Payload_view(bytes)};
    switch (frame.method_id) {
    case protocol::method::connect_result:
        return protocol::decode_connect_result(in).endpoint.to_string();
    case protocol::method::register_service_result: {
        const auto m = protocol::decode_register_service_result(in);
        return "result " + m.service_id.to_string() + "/" + m.instance_id.to_string() + " " +
            std::to_string(m.registration_id) + (m.success ? " true" : " false");
    }
    case protocol::method::unregister_service: {
        const auto m = protocol::decode_unregister_service(in);
        return "unregister " + m.service_id.to_string() + "/" + m.instance_id.to_string() + " " +
            std::to_string(m.registration_id);
    }
    case protocol::method::create_service_proxy: {
        const auto m = protocol::decode_create_service_proxy(in);
        return "create " + m.provider.to_string() + " " + m.service_id.to_string() + "/" + m.instance_id.to_string() +
            " " + std::to_string(m.registration_id);
    }
    case protocol::method::find_notification: {
        const auto m = protocol::decode_service_ids(in);
        return "find " + m.service_id.to_string() + "/" + m.instance_id.to_string();
    }
    case protocol::method::service_proxy_refused: {
        const auto m = protocol::decode_service_ids(in);
        return "refused " + m.service_id.to_string() + "/" + m.instance_id.to_string();
    }
    default:
        return "method " + std::to_string(frame.method_id);
    }
}

} // namespace oz::com::registry::test
