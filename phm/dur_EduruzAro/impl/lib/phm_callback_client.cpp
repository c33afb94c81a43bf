/*
 * Keeps a table of functions by name and calls them when their names arrive on the callback
 * socket. Registering or running connects on demand and starts the receiving; received names then
 * go through dispatch, which looks them up in the table. The table has its own mutex and is
 * reached from the socket handler through a weak reference, while a second mutex guards
 * connecting. Received names are handled only while the handler is being driven, so an application
 * registers its functions and then calls Run.
 */
#include "ara/phm/phm_callback_client.h"

#include <stdexcept>

#include "ara/phm/ipc/socket_paths.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm {

namespace {

constexpr const char* this_file = "phm_callback_client.cpp";

std::shared_ptr<ipc::Asio_socket_handler_interface> client_handler(const std::string& path)
{
    return std::make_shared<ipc::Asio_socket_handler>(path, nullptr, false);
}

// The functions are picked first and called afterwards without touching the
// client, so a function may stop or even destroy it.
template <typename Registry>
void dispatch(const std::shared_ptr<Registry>& registry, const std::error_code& error,
              const std::vector<std::string>& messages)
{
    if (error) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Receiving error: ", error.message());
        return;
    }
    phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Data received from the socket handler");
    if (!registry) {
        return;
    }
    // The copies let the lock go before any function runs, so a function may itself call
    // RegisterCallback, which takes the same mutex. Names are served in order of arrival and
    // repeats count: with only "a" registered, "a", "b", "a" calls its function twice and skips
    // "b".
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(registry->mutex);
        for (const auto& name : messages) {
            const auto found = registry->functions.find(name);
            if (found != registry->functions.end()) {
                phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Callback requested: ", name);
                calls.push_back(found->second);
            }
        }
    }
    // An exception from one function leaves dispatch at once, and the functions after it are not
    // called.
    for (const auto& call : calls) {
        call();
    }
}

} // namespace

PhmCallbackClient::PhmCallbackClient()
    : m_socket_handler(client_handler(ipc::socket_directory + ipc::callback_socket_name))
{}

PhmCallbackClient::PhmCallbackClient(std::shared_ptr<ipc::Asio_socket_handler_interface> socket_handler)
    : m_socket_handler(socket_handler ? std::move(socket_handler)
                                      : client_handler(ipc::socket_directory + ipc::callback_socket_name))
{
    // Asks the member because the parameter has been moved from by now.
    if (m_socket_handler->is_server()) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__,
                         "Socket handler passed to callback client is in server mode.");
        throw std::runtime_error("Asio_socket_handler is in server mode.");
    }
}

PhmCallbackClient::PhmCallbackClient(const std::string& path) : m_socket_handler(client_handler(path)) {}

// Waits for a dispatch that is still picking functions, but not for functions already picked:
// these are copies and may still run on another thread, so what they use has to outlive them.
PhmCallbackClient::~PhmCallbackClient()
{
    std::lock_guard lock(m_registry->mutex);
    m_registry->functions.clear();
}

// Does not look whether a connection exists, and takes no lock; connect_unless_connected does
// both.
void PhmCallbackClient::try_connect()
{
    m_socket_handler->connect(false, {});
    m_socket_handler->receive_asynchronous(
        true,
        [registry = std::weak_ptr<Registry>(m_registry)](const std::error_code& error,
                                                         std::vector<std::string> messages, const ipc::Stream_socket*) {
            // The locked pointer lives until dispatch returns, so the table stays valid even if a
            // function destroys the client.
            dispatch(registry.lock(), error, messages);
        });
}

bool PhmCallbackClient::RegisterCallback(const std::string& name, std::function<void()> function)
{
    bool registered = false;
    {
        std::lock_guard lock(m_registry->mutex);
        // The function is stored before connecting, so a name that arrives right after the
        // connection is made already finds it.
        registered = m_registry->functions.try_emplace(name, std::move(function)).second;
    }
    if (registered) {
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "New function registered: ", name);
    } else {
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__,
                         "A function has already been registered with the action: ", name);
    }
    connect_unless_connected();
    // Speaks of the name only; a failed connection has to be looked up with IsConnected.
    return registered;
}

void PhmCallbackClient::connect_unless_connected()
{
    // Threads that find the client unconnected at once make one connection
    // between them: with two, every function would run twice per callback.
    std::lock_guard lock(m_connect_mutex);
    if (!IsConnected()) {
        try_connect();
    }
}

bool PhmCallbackClient::Run(RunMode mode)
{
    connect_unless_connected();
    // Asked again because the attempt above reports no result of its own.
    if (!IsConnected()) {
        return false;
    }
    switch (mode) {
    case RunMode::kDefault:
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Running callback client in default mode.");
        return m_socket_handler->run() > 0;
    case RunMode::kOnce:
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Running callback client in once mode.");
        return m_socket_handler->run_once() > 0;
    case RunMode::kNonBlock:
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Running callback client in non-block mode.");
        return m_socket_handler->run_nonblocking() > 0;
    // Takes kAsynchronous and also any value outside the enumeration. It returns true without a
    // count of handled work, unlike the modes above, which return false when nothing was handled.
    default:
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Running callback client in asynchronous mode.");
        m_socket_handler->run_asynchronous();
        return true;
    }
}

bool PhmCallbackClient::WaitForCallback(unsigned long timeout_ms)
{
    // Milliseconds times 1000000 gives nanoseconds. The cast comes first because unsigned long may
    // have 32 bits: 5000 ms become 5000000000, which would not fit.
    return m_socket_handler->wait_for_receive(static_cast<std::uint64_t>(timeout_ms) * 1000000U);
}

bool PhmCallbackClient::IsConnected() const
{
    return m_socket_handler->connection_status() == ipc::Connection_status::connected;
}

void PhmCallbackClient::Stop()
{
    m_socket_handler->stop();
    phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Client has stopped.");
}

std::string PhmCallbackClient::GetPath() const { return m_socket_handler->get_path(); }

// Runs the functions on the calling thread, by the same path as data from the socket.
void PhmCallbackClient::check_received_data(const std::error_code& error, const std::vector<std::string>& messages,
                                            const ipc::Stream_socket* /*socket*/)
{
    dispatch(m_registry, error, messages);
}

} // namespace ara::phm
