/*
 * Carries HTTP requests from any number of sending threads over one socket whose connect, reads
 * and end run on the I/O thread. Opening blocks the caller while the I/O thread connects, then
 * sets up the binding and any TLS channel before the first read is posted. A request is queued and
 * written under one lock; received bytes go to the assembler, which matches them to the queued
 * waiters and says whether to read on, rest or close. A failed write, a time-out or a lost peer
 * leads to one End, which takes effect once and settles what is still queued.
 */
#include "http/http_client_connection.h"

#include <cstring>
#include <future>
#include <stdexcept>
#include <utility>

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/config/configuration_manager.h"

namespace ara::rest::impl {
namespace {

// Takes the version with or without its prefix: "1.1" becomes "HTTP/1.1", and "HTTP/1.1" stays as
// it is. Searching backwards from position 0 can match nowhere but at the start.
std::string version_text(const std::string& version)
{
    return version.rfind("HTTP/", 0) == 0 ? version : "HTTP/" + version;
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint)
{
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Must equal, byte for byte, what SendRequest copies for the head, because the output room is
// reserved from it. The 4 of the request line is two spaces and CRLF, the 4 per header is colon,
// space and CRLF, and the last 2 is the empty line. "GET /a HTTP/1.1" with "Host: x" gives 3+2+8+4
// = 17, then 4+1+4 = 9, then 2: 28 bytes.
std::size_t head_size(const net::HttpRequest& request, const std::string& version)
{
    std::size_t size = request.GetMethod().size() + request.GetUri().size() + version.size() + 4;
    for (const auto& header : request) {
        size += header.GetName().size() + header.GetValue().size() + 4;
    }
    return size + 2;
}

} // namespace

// The lost handler is set here and not in the constructor, since shared_from_this() works only
// once a shared pointer owns the object. It holds a weak pointer, so that the connection does not
// keep itself alive through its own handler.
std::shared_ptr<HttpClientConnection> HttpClientConnection::Make(net::ConnectionManager& manager,
                                                                 ErrorHandler error_handler, bool single_response)
{
    auto connection = MakeSharedPointer<HttpClientConnection>(manager, std::move(error_handler));
    connection->SetConnectionLostHandler([weak = connection->GetWeakPointer()]() {
        if (auto self = weak.lock()) {
            self->OnConnectionLost();
        }
    });
    // Must be set before Open, which reads it to decide whether the manager entry gets a reuse
    // key.
    connection->m_flags.single_response = single_response;
    // The manager gets it once connected (Open): a socket is opened before
    // any lookup of the manager can see it.
    return connection;
}

// The assembler keeps working on m_waiters and m_flags, so both are declared before it in the
// class: they are constructed earlier and destroyed later.
HttpClientConnection::HttpClientConnection(net::ConnectionManager& manager, ErrorHandler error_handler)
    : net::CryptoConnection(manager),
      m_io(manager.GetIoService()),
      m_http_logger("HTTP_CLIENT_CONNECTION"),
      m_assembler(m_waiters, m_flags, manager.GetAllocator()),
      m_extension(manager.GetIoService()),
      m_error_handler(std::move(error_handler))
{
    // Reads restart the time-out here (ProcessReceived), not in the base:
    // interim answers must not postpone a request's deadline.
    SetTimeOutRestartedByReads(false);
    // Connect later allocates its promise from this allocator, so its absence is reported at
    // construction.
    if (GetDefaultAllocator() == nullptr) {
        throw LogicException("Adapter has no allocator");
    }
    m_http_logger.LogDebug() << "Constructed";
}

// Waiters can still be queued if the last owner lets go without an End having run; they fail here,
// so that no caller waits for an answer that cannot come.
HttpClientConnection::~HttpClientConnection()
{
    if (m_waiters.Size() > 0) {
        m_waiters.ThrowForAll(
            std::make_exception_ptr(NetworkException("Connection lost", NetworkErrorCode::kConnectionClosed)));
    }
    m_http_logger.LogDebug() << "Destructed";
}

void HttpClientConnection::NotifyErrorHandler(const std::error_code& error)
{
    if (m_error_handler) {
        m_error_handler(error);
    }
}

// Reads m_server_name, m_server_port and m_local_binding, so Open has to fill all three before it
// calls Configure.
crypto::ChannelPointer HttpClientConnection::MakeChannel(const crypto::ChannelFactory& factory)
{
    // The channel checks the certificate against the name the user asked
    // for; the address is only where that name was found.
    config::Binding remote(m_server_name, m_server_port);
    remote.SetCryptoPolicy(m_local_binding.GetCryptoPolicy());
    return factory.MakeClient(m_local_binding, remote, weak_from_this());
}

std::string HttpClientConnection::ReuseKey(const Target& target)
{
    const std::string& name = target.server_name.empty() ? target.address : target.server_name;
    std::string key(target.tls_required ? "https://" : "http://");
    key.append(name).append(":").append(std::to_string(target.port));
    return key;
}

std::weak_ptr<HttpClientConnection> HttpClientConnection::GetWeakPointer()
{
    return std::static_pointer_cast<HttpClientConnection>(shared_from_this());
}

// The host serves as both server name and address, so it has to be an IP literal here. No TLS is
// demanded by the target, but a configured binding for this host and port can still ask for it.
void HttpClientConnection::Open(const std::string& configuration_id, const std::string& host, std::uint16_t port)
{
    Open(configuration_id, Target{host, host, port, false});
}

// The order matters: connect, enter the manager, derive the local binding, configure, check the
// TLS policy, and only then read. The caller's thread blocks until the connect is decided.
void HttpClientConnection::Open(const std::string& configuration_id, const Target& target)
{
    const config::Configuration configuration =
        config::ConfigurationManagerType<config::Configuration>::Instance().Get(configuration_id);
    m_assembler.SetMaxChunkSize(configuration.GetMaxChunkSize());
    m_http_logger.LogDebug() << "Connecting to " << target.address << ":" << target.port;
    // Waiting here on the I/O thread would block the very thread that has to complete the connect,
    // and neither would go on.
    if (OnIOThread()) {
        throw LogicException("HttpClientConnection::Open: cannot wait for a connect on the I/O thread");
    }
    const asio::ip::address address = asio::ip::make_address(target.address);
    m_server_name = target.server_name.empty() ? target.address : target.server_name;
    m_server_port = target.port;
    const auto local = Connect(asio::ip::tcp::endpoint(address, target.port), configuration.GetTimeout());
    try {
        auto self = std::static_pointer_cast<net::Connection>(shared_from_this());
        // Only a connection that may carry further requests is found again;
        // one made for a single response (a websocket's) is not.
        if (m_flags.single_response) {
            GetConnectionManager().Add(self);
        } else {
            GetConnectionManager().Add(self, ReuseKey(target));
        }
    } catch (...) {
        // The socket is already connected at this point, so a refused manager entry must end it
        // before the error goes to the caller.
        Shut();
        throw;
    }
    // Built from the local end of the connected socket, hence after Connect, and before Configure
    // because MakeChannel takes the crypto policy from it.
    m_local_binding = CreateLocalEndpointBinding(configuration.GetBindings(), target, local);
    try {
        // A channel factory or a socket option may throw: the connection
        // that cannot be used goes with it.
        Configure(configuration);
    } catch (...) {
        Shut();
        throw;
    }
    // Any policy other than kOff counts, not just a mandatory one: without a channel the
    // connection ends here, before a request could go out as plain text.
    if (m_local_binding.GetCryptoPolicy() != config::CryptoPolicy::kOff && !HasChannel()) {
        Shut();
        throw CryptoException("TLS is required for " + m_server_name + ":" + std::to_string(target.port) +
                                  " but no TLS channel could be made",
                              CryptoErrorCode::kUnavailable);
    }
    // Noted before the timer starts. With m_last_activity still 0, a due time-out would be counted
    // from the clock's epoch instead of from now.
    NoteActivity();
    RestartTimeOut();
    asio::post(m_io, [weak = GetWeakPointer()] {
        if (auto self = weak.lock()) {
            self->StartReceiving();
        }
    });
}

bool HttpClientConnection::OnIOThread() const
{
    return m_io.get_executor().running_in_this_thread();
}

// Runs as a posted job, so an End may have come between Open and here; the check keeps a read from
// being armed on a closed socket. The lock is released first, because the failure path calls End,
// which takes it again.
void HttpClientConnection::StartReceiving()
{
    {
        std::lock_guard state(m_state_lock);
        if (m_ended) {
            return;
        }
    }
    // An exception that left this job would surface in the event loop's run call on the I/O
    // thread, so it is turned into an end of the connection.
    try {
        AsyncReceive();
    } catch (const std::exception& e) {
        m_http_logger.LogError() << "Cannot read, details:" << e.what();
        End(false);
    }
}

// The caller holds the one lasting reference to the promise and the I/O thread's jobs hold weak
// ones. Giving up is therefore a matter of dropping the promise: a late completion finds it gone
// and does nothing.
asio::ip::tcp::endpoint HttpClientConnection::Connect(const asio::ip::tcp::endpoint& endpoint,
                                                      std::chrono::seconds timeout)
{
    using Result = std::promise<asio::ip::tcp::endpoint>;
    auto promise = std::allocate_shared<Result>(StdAllocator<Result>(GetDefaultAllocator()));
    auto done = promise->get_future();
    const std::string where = endpoint_text(endpoint);
    // The connect starts on the I/O thread like every other use of the
    // socket; the local end is read there once it has completed.
    asio::post(m_io, [weak_self = GetWeakPointer(),
                                                       weak = std::weak_ptr<Result>(promise), endpoint, where] {
        auto self = weak_self.lock();
        auto result = weak.lock();
        if (!self || !result) {
            return;
        }
        {
            // An End that ran before this job has closed the socket, and async_connect would open
            // it again with nobody left to close it. The exception reaches the caller through the
            // future.
            std::lock_guard state(self->m_state_lock);
            if (self->m_ended) {
                result->set_exception(std::make_exception_ptr(
                    NetworkException("Connection closed", NetworkErrorCode::kConnectionClosed)));
                return;
            }
        }
        self->GetSocket().async_connect(endpoint, [weak_self, weak, where](const std::error_code& error) {
            auto result = weak.lock();
            auto self = weak_self.lock();
            if (!result) {
                return;
            }
            std::error_code local_error = error;
            asio::ip::tcp::endpoint local;
            // Read here, on the thread that owns the socket.
            if (!local_error && self) {
                // A failure to read the local end goes into the same error as a failed connect, so
                // one branch below reports both.
                local = self->GetSocket().local_endpoint(local_error);
            } else if (!self) {
                local_error = asio::error::operation_aborted;
            }
            if (local_error) {
                result->set_exception(std::make_exception_ptr(
                    NetworkException("Cannot connect to endpoint " + where + " : " + local_error.message(),
                                     NetworkErrorCode::kNotReachable)));
            } else {
                result->set_value(local);
            }
        });
    });
    // A time-out of zero or less skips this wait, and done.get() below then waits without a limit.
    // Otherwise the promise is dropped first, then the end is posted, which closes the socket and
    // aborts the pending connect.
    if (timeout.count() > 0 && done.wait_for(timeout) != std::future_status::ready) {
        promise.reset();
        Shut();
        throw NetworkException("Cannot connect to endpoint " + where, NetworkErrorCode::kNotReachable);
    }
    // get() rethrows what the I/O thread stored, so a refused connect ends the connection here too
    // before the caller sees the error.
    try {
        auto local = done.get();
        m_http_logger.LogDebug() << "Connected successfully to " << where;
        return local;
    } catch (...) {
        Shut();
        throw;
    }
}

config::Binding HttpClientConnection::CreateLocalEndpointBinding(const config::Configuration::Bindings& bindings,
                                                                 const Target& target,
                                                                 const asio::ip::tcp::endpoint& local) const
{
    config::Binding binding(local.address().to_string(), local.port());
    for (const auto& configured : bindings) {
        if (configured.GetPort() == target.port &&
            (configured.GetHost() == m_server_name || configured.GetHost() == target.address)) {
            binding.SetCryptoPolicy(configured.GetCryptoPolicy());
            binding.SetCACertificatePath(configured.GetCACertificatePath());
            binding.SetCertificateData(configured.GetCertificateData());
            break;
        }
    }
    // An https target with no matching binding, or with one that says kOff, is raised to
    // mandatory; any other configured policy stays.
    if (target.tls_required && binding.GetCryptoPolicy() == config::CryptoPolicy::kOff) {
        binding.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
    }
    return binding;
}

void HttpClientConnection::SendRequest(const net::HttpRequest& request, const std::string& body,
                                       ResponseHandler handler)
{
    // Once set, SupportsMultipleRequests() is false for the rest of the connection's life; nothing
    // here resets it.
    if (HasConnectionCloseHeader(request)) {
        m_http_logger.LogDebug() << "Connection-Close header set by client";
        m_flags.client_close = true;
    }
    auto waiter = MakeSharedPointer<ResponseWaiter>(request.GetMethod(), std::move(handler));
    std::lock_guard write_lock(m_write_lock);
    const std::string version = version_text(request.GetVersion());
    const std::size_t head_bytes = head_size(request, version);
    // Checked before the waiter is queued, so this throw leaves nothing to take back.
    if (head_bytes + body.size() > GetConnectionManager().GetMaxBufferSize()) {
        throw NetworkException("HTTP request is too large: " + std::to_string(body.size()) + " body bytes",
                               NetworkErrorCode::kBadMessage);
    }
    {
        std::lock_guard state(m_state_lock);
        // m_write_failed closes the gap between a failed write on a sending thread and the posted
        // End that sets m_ended: a request in that gap is refused instead of following a broken
        // one.
        if (m_ended || m_write_failed || !IsOpen()) {
            throw NetworkException("Connection closed", NetworkErrorCode::kConnectionClosed);
        }
        const auto size = m_waiters.Push(waiter);
        if (m_http_logger.Keeps(ara::log::LogLevel::kDebug)) {
            m_http_logger.LogDebug() << "Add a request to queue, queue size is" << size;
        }
    }
    try {
        // Head and body go straight into the output buffer's free room, in
        // one piece: a stream insertion per piece, or a head put together
        // apart first, costs more than the bytes.
        auto* buffer = static_cast<net::StreamBuffer*>(GetOutputStream().rdbuf());
        const std::size_t total = head_bytes + body.size();
        char* start = nullptr;
        // The check above weighs this request alone; bytes still in the buffer take room as well,
        // so preparing can fail even so.
        try {
            start = static_cast<char*>(buffer->prepare(total).data());
        } catch (const std::length_error&) {
            throw NetworkException("HTTP request could not be buffered", NetworkErrorCode::kBadMessage);
        }
        char* at = start;
        // Copies without a bounds check. The pieces below must add up to exactly head_size plus
        // the body, so a change to one needs the same change to the other.
        const auto put = [&at](const char* text, std::size_t size) {
            std::memcpy(at, text, size);
            at += size;
        };
        const auto put_text = [&put](const std::string& text) { put(text.data(), text.size()); };
        put_text(request.GetMethod());
        put(" ", 1);
        put_text(request.GetUri());
        put(" ", 1);
        put_text(version);
        put("\r\n", 2);
        for (const auto& header : request) {
            put_text(header.GetName());
            put(": ", 2);
            put_text(header.GetValue());
            put("\r\n", 2);
        }
        put("\r\n", 2);
        put_text(body);
        buffer->commit(static_cast<std::size_t>(at - start));
        Send();
        // A failed write of the channel's cipher text does not throw but just sets this flag, so
        // it is turned into an exception here. The plain path has thrown already.
        if (m_write_failed) {
            throw NetworkException("Cannot write to socket", NetworkErrorCode::kConnectionClosed);
        }
    } catch (...) {
        // The others may have reached the peer: they end with the
        // connection, on the I/O thread.
        Shut();
        // The posted End may fail this waiter at the same moment. Withdraw() settles who reports:
        // if it succeeds, the caller gets the exception, otherwise the handler has had the error
        // and this returns normally.
        if (waiter->Withdraw()) {
            // This request never reached the peer: its caller hears of it here.
            m_waiters.Remove(waiter);
            throw;
        }
        // The end of the connection came first and has failed it already.
    }
}

bool HttpClientConnection::SupportsMultipleRequests() const
{
    return !m_flags.client_close && !m_flags.server_close && !m_flags.single_response;
}

// Each completion either arms the next read itself or hands over to ProcessReceived, which
// decides, so one read is pending at a time.
void HttpClientConnection::AsyncReceive()
{
    if (m_http_logger.Keeps(ara::log::LogLevel::kDebug)) {
        m_http_logger.LogDebug() << "Waiting for data";
    }
    ReadSome([weak = GetWeakPointer()](std::size_t count) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Without new bytes there is nothing to parse, and the time-out is not postponed either,
        // since ProcessReceived is skipped.
        if (count == 0) {
            self->AsyncReceive();
            return;
        }
        if (self->m_http_logger.Keeps(ara::log::LogLevel::kVerbose)) {
            self->m_http_logger.LogVerbose() << "Received" << count << "bytes";
        }
        self->ProcessReceived();
    });
}

void HttpClientConnection::ProcessReceived()
{
    const auto next = m_assembler.Execute(GetInputStream());
    // Tested after Execute, because the answer depends on what was just parsed. With a 30 s
    // time-out and a request written at 0 s, an interim 100 at 20 s leaves the deadline at 30 s,
    // while bytes of the final answer at 20 s move it to 50 s.
    if (next != ResponseAssembler::Next::kClose && !m_assembler.AwaitingFinalAnswer()) {
        NoteActivity();
        RestartTimeOut();
    }
    switch (next) {
    case ResponseAssembler::Next::kReadMore:
        AsyncReceive();
        break;
    // The connection stays open, but no further read is armed from here.
    case ResponseAssembler::Next::kIdle:
        break;
    case ResponseAssembler::Next::kClose:
        Shut();
        break;
    }
}

// When this side began the end, m_ended is already set and the call to End returns at once.
void HttpClientConnection::OnConnectionLost()
{
    m_http_logger.LogDebug() << "Connection lost";
    End(true);
}

void HttpClientConnection::HandOver()
{
    m_handed_over = true;
    // The websocket's reads are no HTTP answers: each postpones the idle end.
    SetTimeOutRestartedByReads(true);
}

void HttpClientConnection::NoteActivity()
{
    m_last_activity = std::chrono::steady_clock::now().time_since_epoch().count();
}

// The timer may have been started before the last write, so the deadline is worked out again here.
// With 30 s, a timer started at 0 s and a write at 10 s, the call at 30 s finds 40 s due and waits
// on m_extension; the call at 40 s, with no activity since, goes on to the end.
void HttpClientConnection::OnTimeout(const std::error_code& error)
{
    {
        std::lock_guard state(m_state_lock);
        if (m_ended) {
            return;
        }
    }
    const auto timeout = GetTimeOut();
    if (!error && !m_handed_over && timeout.count() > 0) {
        const auto due = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_last_activity)) +
                         timeout;
        if (due > std::chrono::steady_clock::now()) {
            m_extension.expires_at(due);
            m_extension.async_wait([weak = GetWeakPointer()](const std::error_code& cancelled) {
                // End cancels this timer, and the wait then completes with an error and does
                // nothing.
                auto self = weak.lock();
                if (!cancelled && self) {
                    self->OnTimeout({});
                }
            });
            return;
        }
    }
    // Set before the base runs, because End reads it during that call. An idle connection with no
    // waiters does not count as timed out, nor does one with bytes still to be sent.
    m_timed_out = !error && !m_handed_over && m_waiters.Size() > 0 && GetQueuedBytes() == 0;
    // The base ends the connection here (its lost handler runs End), or
    // goes on when bytes wait to be sent.
    net::CryptoConnection::OnTimeout(error);
    std::lock_guard state(m_state_lock);
    // If the base let the connection go on, a flag left standing would make a later, unrelated end
    // look like a time-out.
    if (!m_ended) {
        m_timed_out = false;
    }
}

void HttpClientConnection::Close()
{
    if (m_handed_over) {
        net::CryptoConnection::Close();
        return;
    }
    {
        // An ended connection has left its manager, which may be gone.
        std::lock_guard state(m_state_lock);
        if (m_ended) {
            return;
        }
    }
    if (!OnIOThread()) {
        // Its manager sees it leave at once (a manager that goes next must
        // not be reached later); the socket ends on the I/O thread.
        CancelTimeout();
        // A failure to leave the manager is just logged, so that Shut() below still ends the
        // socket.
        try {
            RemoveFromConnectionManager();
        } catch (const std::exception& e) {
            m_http_logger.LogWarn() << "Leaving the connection manager failed, details:" << e.what();
        }
        Shut();
        return;
    }
    net::CryptoConnection::Close();
}

void HttpClientConnection::Send()
{
    if (HasChannel() || m_handed_over) {
        // The channel writes its records through Send(bytes, length).
        net::CryptoConnection::Send();
        return;
    }
    // The plain output buffer of the transport, written here so that a
    // failed write never closes the socket on this thread.
    auto* buffer = static_cast<net::StreamBuffer*>(net::BufferedConnection::GetOutputStream().rdbuf());
    const auto data = buffer->data();
    std::error_code error;
    WriteAll(static_cast<const std::uint8_t*>(data.data()), data.size(), error);
    // Consumed even when the write failed: bytes of a broken request must not stay in front of
    // whatever the buffer takes next.
    buffer->consume(data.size());
    if (error) {
        const std::string text = std::system_error(error, "write").what();
        m_http_logger.LogError() << "Cannot write to socket, details:" << text;
        // Set before Shut(), which merely posts the end from a sending thread; other senders see
        // the failure at once.
        m_write_failed = true;
        Shut();
        throw NetworkException("Cannot write to socket, details:" + text, NetworkErrorCode::kConnectionClosed);
    }
    // The I/O thread extends the running time-out to this write's deadline.
    NoteActivity();
}

// Reports a failure through m_write_failed and the error handler instead of throwing; SendRequest
// looks at the flag after Send() returns.
void HttpClientConnection::Send(const std::uint8_t* bytes, std::size_t length)
{
    if (m_handed_over) {
        net::CryptoConnection::Send(bytes, length);
        return;
    }
    if (length == 0) {
        return;
    }
    std::error_code error;
    WriteAll(bytes, length, error);
    if (error) {
        m_http_logger.LogError() << "Cannot write to socket, details:" << std::system_error(error, "write").what();
        m_write_failed = true;
        NotifyErrorHandler(make_error_code(NetworkErrorCode::kConnectionClosed));
        // Posted even on the I/O thread: the channel's lock is held here,
        // and the end closes the channel.
        asio::post(m_io, [weak = GetWeakPointer()] {
            if (auto self = weak.lock()) {
                self->End(false);
            }
        });
        return;
    }
    NoteActivity();
}

// On the I/O thread End runs inside this call, so the caller must not hold m_state_lock, which End
// takes.
void HttpClientConnection::Shut()
{
    if (OnIOThread()) {
        End(false);
        return;
    }
    auto self = std::static_pointer_cast<HttpClientConnection>(shared_from_this());
    // Captures a strong pointer, unlike the other posted jobs: the connection lives until End has
    // run, even if the caller drops its own reference right away.
    asio::post(m_io, [self] { self->End(false); });
}

// The first call wins and later ones return. Setting m_ended under the lock also freezes the
// queue, since SendRequest refuses from then on. The lock is released before the closing steps, as
// the transport's close can come back here through the lost handler.
void HttpClientConnection::End(bool peer_closed)
{
    {
        std::lock_guard state(m_state_lock);
        if (m_ended) {
            return;
        }
        m_ended = true;
    }
    if (!peer_closed) {
        // The channel's close_notify (its Close() finds the end begun).
        InitiateClose();
    }
    // Timers, pending read, manager entry.
    m_extension.cancel();
    net::CryptoConnection::Close();
    CloseSocket();
    // Tested before peer_closed, since a time-out arrives through the lost handler and so with
    // peer_closed true; the other way round, it would pass for a normal end of stream. The waiters
    // are settled last, when the socket is already closed.
    if (m_timed_out) {
        m_assembler.TimedOut();
    } else if (peer_closed) {
        m_assembler.EndOfStream();
    } else {
        m_assembler.Fail();
    }
}

} // namespace ara::rest::impl
