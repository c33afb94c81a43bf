#pragma once

// The host's link to the vehicle-bus software (platform/vbus): one UNIX
// stream socket on which every IPC message travels as its length (u32,
// little end first) and then the message itself, a 12-byte header and the
// payload, at most 1 MiB. Messages the framework sends through the host's
// IPC functions go out on the socket; what the bus sends is handed to the
// listener, and so is the state of the bus: available once connected,
// unavailable once the stream ended, broke, carried a frame out of bounds
// or stopped taking our bytes in time. Nothing waits without a bound: the
// connect, each send and the stop are bounded, and a bus that stops reading
// is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "OEMInterfaceTypes.h"

namespace sfwhost {

class Vbus_link {
public:
    // The vehicle-bus software's IPC module address ('TRVN').
    static constexpr uint32_t bus_address = 0x5452564E;
    static constexpr uint32_t header_size = 12;  // the least a message is
    static constexpr uint32_t max_message = 1u << 20;

    // Called on the link's reader thread, one call at a time, in the order
    // the bus sent: first the available state, then the messages, and last
    // the unavailable state (exactly once after an available one). The
    // message is the link's only for the call.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void ipc_status(uint32_t module_address, Wexa_IPC_States_t state) = 0;
        virtual void ipc_message(uint32_t sender, const uint8_t* message, uint32_t length) = 0;
    };

    struct Settings {
        std::string socket_path;
        std::chrono::milliseconds connect_wait{std::chrono::seconds(10)};
        std::chrono::milliseconds send_wait{std::chrono::seconds(2)};
    };

    Vbus_link(Settings settings, Listener& listener);
    ~Vbus_link();
    Vbus_link(const Vbus_link&) = delete;
    Vbus_link& operator=(const Vbus_link&) = delete;

    // Connects and starts reading; false with the reason when the bus is
    // not there within the connect wait or the link was started before.
    bool start(std::string& why);
    // Ends the stream and the reader (the listener hears unavailable when
    // it heard available); the link cannot be started again. The listener
    // may call it, but must not destroy the link from its calls.
    void stop();
    bool connected() const { return m_connected.load(); }

    // One message, framed; false when it is out of bounds or the bus is
    // gone or did not take it within the send wait (the link then drops
    // the stream, and the listener hears unavailable).
    bool send(const uint8_t* message, uint32_t length);

    // Host functions for the framework's IPC slots (buffer acquisition 0,
    // send 1); the context is the link. The buffer is the calling thread's
    // own and stays valid until that thread acquires the next one.
    static Wexa_IPC_Results_t acquire_buffer(const void* context, uint32_t minLength, uint8_t** messagePtr);
    static Wexa_IPC_Results_t send_message(const void* context, uint32_t targetAddress, uint32_t sourceAddress,
                                           uint32_t length, const uint8_t* message);

private:
    void read_loop();
    void drop();

    Settings m_settings;
    Listener& m_listener;
    std::mutex m_write_mutex;
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_connected{false};
    bool m_started = false;
    std::thread m_reader;
};

}  // namespace sfwhost
