#pragma once

// Calls the functions that an application registered under callback names
// when healthd sends those names on the callback socket. The application
// chooses the thread that runs them by the way it drives the client (Run).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "ara/phm/ipc/asio_socket_handler.h"

namespace ara::phm {

enum class RunMode : std::uint8_t {
    kDefault = 0,
    kOnce = 1,
    kNonBlock = 2,
    kAsynchronous = 3,
};

class PhmCallbackClientInterface {
public:
    virtual bool RegisterCallback(const std::string& name, std::function<void()> function) = 0;
    virtual bool Run(RunMode mode) = 0;
    virtual bool WaitForCallback(unsigned long timeout_ms) = 0;
    virtual bool IsConnected() const = 0;
    virtual void Stop() = 0;
    virtual ~PhmCallbackClientInterface() = default;
};

class PhmCallbackClient final : public PhmCallbackClientInterface {
public:
    // On the callback socket of healthd; nothing is connected here.
    PhmCallbackClient();
    // An empty handler gives the default one; a server-mode handler is refused.
    explicit PhmCallbackClient(std::shared_ptr<ipc::Asio_socket_handler_interface> socket_handler);
    explicit PhmCallbackClient(const std::string& path);
    ~PhmCallbackClient() override;
    PhmCallbackClient(const PhmCallbackClient&) = delete;
    PhmCallbackClient& operator=(const PhmCallbackClient&) = delete;

    // False when the name already has a function (the first one stays).
    // Connects when not connected.
    bool RegisterCallback(const std::string& name, std::function<void()> function) override;
    bool Run(RunMode mode) override;
    bool WaitForCallback(unsigned long timeout_ms) override;
    bool IsConnected() const override;
    void Stop() override;
    std::string GetPath() const;

    void try_connect();
    void check_received_data(const std::error_code& error, const std::vector<std::string>& messages,
                             const ipc::Stream_socket* socket);

private:
    void connect_unless_connected();

    struct Registry {
        std::mutex mutex;
        std::map<std::string, std::function<void()>> functions;
    };

    std::shared_ptr<ipc::Asio_socket_handler_interface> m_socket_handler;
    // Shared with the handler's receive callback through a weak reference:
    // a handler that outlives the client (it may be shared) then finds no
    // registry instead of a destroyed client.
    std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
    std::mutex m_connect_mutex;
};

} // namespace ara::phm
