#include "vbus_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "frame_reader.h"
#include "unix_stream.h"

namespace sfwhost {

Vbus_link::Vbus_link(Settings settings, Listener& listener) : m_settings(std::move(settings)), m_listener(listener) {}

Vbus_link::~Vbus_link() { stop(); }

bool Vbus_link::start(std::string& why)
{
    if (m_started) {
        why = "the link to " + m_settings.socket_path + " was started before";
        return false;
    }
    const int fd = connect_unix(m_settings.socket_path, m_settings.connect_wait, why);
    if (fd < 0) {
        return false;
    }
    m_started = true;
    m_fd = fd;
    m_connected = true;
    m_reader = std::thread([this] { read_loop(); });
    return true;
}

void Vbus_link::stop()
{
    drop();
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id()) {
            // A listener stopping the link from its own call: the reader
            // ends after that call and cannot wait for itself; the owner's
            // next stop or the destructor joins it.
            return;
        }
        m_reader.join();
    }
    std::lock_guard<std::mutex> lock(m_write_mutex);
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

void Vbus_link::drop()
{
    const int fd = m_fd.load();
    if (fd >= 0) {
        // Wakes the reader, which reports the loss; the descriptor stays
        // open until the reader is gone, so it is never reused under it.
        ::shutdown(fd, SHUT_RDWR);
    }
}

bool Vbus_link::send(const uint8_t* message, uint32_t length)
{
    if (message == nullptr || length < header_size || length > max_message) {
        return false;
    }
    std::vector<uint8_t> bytes(4 + static_cast<std::size_t>(length));
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    std::memcpy(bytes.data() + 4, message, length);
    std::lock_guard<std::mutex> lock(m_write_mutex);
    const int fd = m_fd.load();
    if (fd < 0 || !m_connected.load()) {
        return false;
    }
    if (!write_all(fd, bytes.data(), bytes.size(), m_settings.send_wait)) {
        // Part of a frame may be out: the stream is unusable either way.
        drop();
        return false;
    }
    return true;
}

void Vbus_link::read_loop()
{
    m_listener.ipc_status(bus_address, Wexa_IPC_State_Available);
    Frame_reader reader;
    std::vector<uint8_t> chunk(64 * 1024);
    const auto deliver = [this](const uint8_t* message, uint32_t length) {
        m_listener.ipc_message(bus_address, message, length);
    };
    for (;;) {
        const long n = read_some(m_fd.load(), chunk.data(), chunk.size());
        if (n <= 0 || !reader.feed(chunk.data(), static_cast<std::size_t>(n), deliver)) {
            break;
        }
    }
    m_connected = false;
    drop();
    m_listener.ipc_status(bus_address, Wexa_IPC_State_Unavailable);
}

Wexa_IPC_Results_t Vbus_link::acquire_buffer(const void* context, uint32_t minLength, uint8_t** messagePtr)
{
    const auto* link = static_cast<const Vbus_link*>(context);
    if (link == nullptr || messagePtr == nullptr || minLength > max_message || !link->connected()) {
        return Wexa_IPC_Result_Fail;
    }
    thread_local std::vector<uint8_t> buffer;
    buffer.assign(minLength == 0 ? 1 : minLength, 0);
    *messagePtr = buffer.data();
    return Wexa_IPC_Result_Success;
}

Wexa_IPC_Results_t Vbus_link::send_message(const void* context, uint32_t targetAddress, uint32_t /*sourceAddress*/,
                                           uint32_t length, const uint8_t* message)
{
    auto* link = const_cast<Vbus_link*>(static_cast<const Vbus_link*>(context));
    if (link == nullptr || targetAddress != bus_address) {
        return Wexa_IPC_Result_Fail;
    }
    return link->send(message, length) ? Wexa_IPC_Result_Success : Wexa_IPC_Result_Fail;
}

}  // namespace sfwhost
