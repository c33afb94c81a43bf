#include "registry_test_support.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/rpc/proto.h"

namespace oz::com::registry::test {

Bytes hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string octet;
    while (in >> octet) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(octet, nullptr, 16)));
    }
    return bytes;
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

void Log_record::log(Level level, std::uint32_t id, const char* text)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back({level, id, text != nullptr ? text : ""});
    m_changed.notify_all();
}

void Log_record::terminate()
{
    std::lock_guard lock(m_mutex);
    ++m_terminations;
}

std::vector<Log_record::Line> Log_record::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool Log_record::contains(const std::string& text) const
{
    for (const auto& line : lines()) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

bool Log_record::wait_for(const std::string& text) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, long_wait, [&] {
        for (const auto& line : m_lines) {
            if (line.text == text) {
                return true;
            }
        }
        return false;
    });
}

int Log_record::terminations() const
{
    std::lock_guard lock(m_mutex);
    return m_terminations;
}

std::vector<std::string> Ipc_record::started() const
{
    std::lock_guard lock(mutex);
    return starts;
}

std::vector<Ipc_record::Proxy> Ipc_record::proxy_calls() const
{
    std::lock_guard lock(mutex);
    return proxies;
}

bool Ipc_record::wait_for_proxy_calls(std::size_t count) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, long_wait, [&] { return proxies.size() >= count; });
}

int Ipc_record::stop_calls() const
{
    std::lock_guard lock(mutex);
    return stops;
}

bool Ipc_record::was_destroyed() const
{
    std::lock_guard lock(mutex);
    return destroyed;
}

Ipc_double::~Ipc_double()
{
    std::lock_guard lock(m_record->mutex);
    m_record->destroyed = true;
}

void Ipc_double::start(const oz::com::service::net::Endpoint& endpoint)
{
    std::lock_guard lock(m_record->mutex);
    m_record->starts.push_back(endpoint.to_string());
    if (m_record->refuse_start) {
        throw std::runtime_error("cannot listen");
    }
}

nx::com::Future<void> Ipc_double::stop()
{
    {
        std::lock_guard lock(m_record->mutex);
        ++m_record->stops;
    }
    nx::com::Promise<void> done;
    done.set_value();
    return done.get_future();
}

void Ipc_double::create_service_proxy(const oz::com::service::net::Endpoint& provider,
                                      const nx::com::runtime::Service_id& service_id,
                                      const nx::com::runtime::Instance_id& instance_id, std::uint16_t registration_id)
{
    std::lock_guard lock(m_record->mutex);
    m_record->proxies.push_back(
        {provider.to_string(), service_id.to_string(), instance_id.to_string(), registration_id});
    m_record->changed.notify_all();
}

oz::com::service::net::Endpoint unique_endpoint(const std::string& stem)
{
    static std::atomic<unsigned> counter{0};
    return oz::com::service::net::Endpoint(
        "nx_registry_test_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++), true);
}

Fake_daemon::Fake_daemon() : m_endpoint(unique_endpoint("daemon")), m_acceptor(m_io), m_socket(m_io)
{
    const asio::local::stream_protocol::endpoint where(std::string(m_endpoint.path()));
    m_acceptor.open(where.protocol());
    m_acceptor.bind(where);
    m_acceptor.listen();
}

Fake_daemon::~Fake_daemon()
{
    close();
    std::error_code ignored;
    m_acceptor.close(ignored);
}

bool Fake_daemon::accept()
{
    pollfd waiting{m_acceptor.native_handle(), POLLIN, 0};
    const int timeout = static_cast<int>(std::chrono::milliseconds(long_wait).count());
    if (::poll(&waiting, 1, timeout) != 1) {
        ADD_FAILURE() << "the client did not connect";
        return false;
    }
    m_acceptor.accept(m_socket);
    return true;
}

bool Fake_daemon::wait_readable()
{
    pollfd waiting{m_socket.native_handle(), POLLIN, 0};
    const int timeout = static_cast<int>(std::chrono::milliseconds(long_wait).count());
    return ::poll(&waiting, 1, timeout) == 1;
}

bool Fake_daemon::read_exactly(std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        if (!wait_readable()) {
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

Fake_daemon::Frame Fake_daemon::read_frame()
{
    Frame frame;
    std::uint8_t header[oz::com::service::rpc::proto::header_size];
    if (!read_exactly(header, sizeof header)) {
        ADD_FAILURE() << "no frame from the client";
        return frame;
    }
    std::uint16_t magic = 0;
    std::uint32_t length = 0;
    std::memcpy(&magic, header, 2);
    std::memcpy(&frame.interface_id, header + 2, 2);
    std::memcpy(&frame.method_id, header + 4, 2);
    std::memcpy(&length, header + 6, 4);
    EXPECT_EQ(magic, 0x5D3A);
    frame.payload.resize(length);
    if (length != 0 && !read_exactly(frame.payload.data(), length)) {
        ADD_FAILURE() << "frame cut short";
        frame.method_id = 0xFFFF;
        return frame;
    }
    frame.raw.assign(header, header + sizeof header);
    frame.raw.insert(frame.raw.end(), frame.payload.begin(), frame.payload.end());
    return frame;
}

void Fake_daemon::send(std::uint16_t method_id, const Bytes& payload)
{
    const auto header =
        oz::com::service::rpc::proto::encode_header({16, method_id, static_cast<std::uint32_t>(payload.size())});
    Bytes frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    send_raw(frame);
}

void Fake_daemon::send_raw(const Bytes& bytes)
{
    // A client that has already gone is what some tests provoke.
    std::error_code ignored;
    asio::write(m_socket, asio::buffer(bytes), ignored);
}

bool Fake_daemon::wait_for_close()
{
    std::uint8_t sink[256];
    for (;;) {
        if (!wait_readable()) {
            return false;
        }
        std::error_code error;
        m_socket.read_some(asio::buffer(sink), error);
        if (error) {
            return error == asio::error::eof || error == asio::error::connection_reset;
        }
    }
}

void Fake_daemon::close()
{
    std::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m_socket.close(ignored);
}

Client_stack::Client_stack(std::shared_ptr<nx::com::log::Logger> target)
{
    logger = oz::com::service::logging::create_logger_adapter_nx_com(std::move(target),
                                                                     oz::com::service::logging::Context{0x4200});
    net = oz::com::service::net::create_component(loop.io(), nullptr, buffers, logger);
    rpc = oz::com::service::rpc::create_component(net->get_socket_factory(), logger, buffers, loop.io());
}

Client_stack::~Client_stack() = default;

} // namespace oz::com::registry::test
