/*
 * Turns address texts and descriptors into socket addresses, and sockets into I/O streams. The
 * factories build a socket and its address record through make_socket, then pass both to an
 * accepter or a connecter, whose accept or connect yields the stream. Ownership of the descriptor
 * moves along this path, and each handover releases the previous holder. Ports are in network
 * order inside Address records and in host order at the factories for accepters and connecters and
 * in Socket_utils. System call failures are logged and mostly reported as a null pointer, a zero
 * port or an empty text.
 */
#include "address.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "logging.h"

namespace nx::tls {

// Tries IPv4 first, then IPv6, into a scratch buffer; m_bytes is filled once the family is known.
// Text that fits neither, such as a host name or an empty string, leaves the object invalid
// instead of throwing, so callers have to ask isValid or validate.
Inet_address::Inet_address(std::string text) : m_text(std::move(text))
{
    std::uint8_t probe[16];
    if (::inet_pton(AF_INET, m_text.c_str(), probe) == 1) {
        m_family = AF_INET;
    } else if (::inet_pton(AF_INET6, m_text.c_str(), probe) == 1) {
        m_family = AF_INET6;
    }
    m_valid = m_family != 0;
    if (m_valid) {
        ::inet_pton(m_family, m_text.c_str(), m_bytes.data());
    }
}

qzg::tls::TLSReturnCodes Inet_address::validate() const
{
    return m_valid ? qzg::tls::TLSRC_SUCCESS : qzg::tls::TLSRC_INVALID_ADDRESS;
}

namespace {

// One class for both address families: Record is sockaddr_in or sockaddr_in6, and if constexpr
// compiles just the branch whose fields exist in that record.
template <typename Record>
class Types_address final : public Address {
public:
    explicit Types_address(const Record& record) : m_record(record) {}
    std::uint16_t get_port() const override
    {
        if constexpr (std::is_same_v<Record, sockaddr_in>) {
            // Returned as stored, in network order; a caller that wants the number has to apply
            // ntohs.
            return m_record.sin_port;
        } else {
            return m_record.sin6_port;
        }
    }
    socklen_t get_length() const override { return sizeof(Record); }
    sockaddr* get_sockaddr() override { return reinterpret_cast<sockaddr*>(&m_record); }
    std::string get_ip() const override
    {
        char text[std::is_same_v<Record, sockaddr_in> ? 16 : 46] = {};
        const void* bytes;
        int family;
        if constexpr (std::is_same_v<Record, sockaddr_in>) {
            bytes = &m_record.sin_addr;
            family = AF_INET;
        } else {
            bytes = &m_record.sin6_addr;
            family = AF_INET6;
        }
        if (::inet_ntop(family, bytes, text, sizeof text) == nullptr) {
            log().LogError() << "Address: inet_ntop error: " << std::strerror(errno);
            return {};
        }
        return text;
    }

private:
    Record m_record;
};

using Address_ipv4 = Types_address<sockaddr_in>;
using Address_ipv6 = Types_address<sockaddr_in6>;

// Expects port in network order already and stores it unchanged. A null ip asks for the wildcard
// address. A text that does not parse for the family also ends as the wildcard, with a logged
// error, so a non-null result does not prove that ip was used. A family other than AF_INET and
// AF_INET6 gives null.
std::unique_ptr<Address> make(std::uint16_t family, std::uint16_t port, const std::string* ip)
{
    if (family == AF_INET) {
        sockaddr_in record{};
        record.sin_family = AF_INET;
        record.sin_port = port;
        record.sin_addr.s_addr = htonl(INADDR_ANY);
        if (ip != nullptr && ::inet_pton(AF_INET, ip->c_str(), &record.sin_addr) != 1) {
            record.sin_addr.s_addr = htonl(INADDR_ANY);
            log().LogError() << "Address: invalid or not supported address";
        }
        return std::make_unique<Address_ipv4>(record);
    }
    if (family == AF_INET6) {
        sockaddr_in6 record{};
        record.sin6_family = AF_INET6;
        record.sin6_port = port;
        record.sin6_addr = in6addr_any;
        if (ip != nullptr && ::inet_pton(AF_INET6, ip->c_str(), &record.sin6_addr) != 1) {
            record.sin6_addr = in6addr_any;
            log().LogError() << "Address: invalid or not supported address. IP set to '::'";
        }
        return std::make_unique<Address_ipv6>(record);
    }
    return nullptr;
}

} // namespace

std::unique_ptr<Address> Address_factory::create(std::uint16_t family, std::uint16_t port)
{
    return make(family, port, nullptr);
}

std::unique_ptr<Address> Address_factory::create(std::uint16_t family, std::uint16_t port, const std::string& ip)
{
    return make(family, port, &ip);
}

// Takes just the family and port from the socket's local address; the record returned carries the
// wildcard address, whatever the socket is bound to.
std::unique_ptr<Address> Address_factory::create(int fd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) < 0) {
        log().LogError() << "Address_factory: getsockname error: " << std::strerror(errno) << ", fd: " << fd;
        return nullptr;
    }
    // Stays 0 for another family and also for an IP socket that is not bound yet, so both end in
    // the null return below. The value is not converted, because create wants network order.
    std::uint16_t port = 0;
    if (storage.ss_family == AF_INET) {
        port = reinterpret_cast<const sockaddr_in*>(&storage)->sin_port;
    } else if (storage.ss_family == AF_INET6) {
        port = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port;
    }
    if (port == 0) {
        log().LogError() << "Address_factory: invalid IP family, port not extracted, fd: " << fd;
        return nullptr;
    }
    return create(storage.ss_family, port);
}

// io goes to two members, so it is copied here and not moved: m_socket needs it for the
// descriptor, m_io for accept and for the streams.
Accepter_base::Accepter_base(int fd, std::shared_ptr<IO_interface> io) : m_io(io), m_socket(fd, io)
{
    log().LogVerbose() << "Accepter_base: created with fd: " << fd;
}

// Shared last step of the accept methods. fd is the connection's descriptor, which in the
// listening accepters differs from get_fd().
std::shared_ptr<IO_stream_base> Accepter_base::create_stream(int fd)
{
    auto stream = IO_stream_impl::create(fd, m_io);
    if (stream) {
        log().LogVerbose() << "Accepter_base: I/O stream created, fd: " << stream->get_fd();
    } else {
        log().LogError() << "Accepter_base: I/O stream creation failed, fd: " << fd;
    }
    return stream;
}

Closing_accepter::Closing_accepter(int fd, std::shared_ptr<IO_interface> io) : Accepter_base(fd, std::move(io))
{
    log().LogVerbose() << "Server_accepter_base: created, fd: " << fd;
}

Server_accepter_without_address::Server_accepter_without_address(int fd, std::shared_ptr<IO_interface> io)
    : Closing_accepter(fd, std::move(io))
{
    log().LogVerbose() << "Server_accepter_without_address: created, fd: " << fd;
}

std::shared_ptr<IO_stream_base> Server_accepter_without_address::accept()
{
    // The null arguments tell accept that the peer's address is not wanted.
    const int fd = m_io->accept(get_fd(), nullptr, nullptr);
    if (fd < 0) {
        log().LogError() << "Server_accepter_without_address: accepting connection failed: " << std::strerror(errno)
                         << ", fd: " << get_fd();
        return nullptr;
    }
    return create_stream(fd);
}

Server_accepter::Server_accepter(int fd, std::shared_ptr<IO_interface> io, std::unique_ptr<Address> address)
    : Closing_accepter(fd, std::move(io)), m_address(std::move(address))
{
    log().LogDebug() << "Server_accepter: created with address: " << m_address->get_ip() << ", fd: " << fd;
}

std::shared_ptr<IO_stream_base> Server_accepter::accept()
{
    // Set afresh for each call, because accept uses it both as the room available and as the size
    // written. The record of m_address is the output buffer, so after a connection it describes
    // the peer and no longer the listening address.
    socklen_t length = m_address->get_length();
    const int fd = m_io->accept(get_fd(), m_address->get_sockaddr(), &length);
    if (fd < 0) {
        log().LogError() << "Server_accepter: accepting connection failed: " << std::strerror(errno)
                         << ", fd: " << get_fd();
        return nullptr;
    }
    log().LogInfo() << "Server_accepter: connection accepted, fd: " << fd;
    return create_stream(fd);
}

Already_accepted::Already_accepted(int fd, std::shared_ptr<IO_interface> io) : Accepter_base(fd, std::move(io))
{
    log().LogVerbose() << "Already_accepted: created, fd: " << fd;
}

// This body runs before m_socket is destroyed, so the wrapper has let go by then: an accepter
// dropped without accept leaves the descriptor open for whoever supplied it.
Already_accepted::~Already_accepted()
{
    m_socket.release();
}

std::shared_ptr<IO_stream_base> Already_accepted::accept()
{
    log().LogInfo() << "Already_accepted: connection accepted, fd: " << get_fd();
    // From here the stream owns the descriptor, whatever happens next.
    const int fd = get_fd();
    m_socket.release();
    return create_stream(fd);
}

Client_connecter::Client_connecter(int fd, std::unique_ptr<Address> address, std::shared_ptr<IO_interface> io)
    : m_fd(fd), m_address(std::move(address)), m_io(std::move(io))
{
    log().LogDebug() << "Client_connecter: created with fd: " << m_fd << ", ip address: " << m_address->get_ip();
}

// Good for one attempt: on failure as on success m_fd ends as -1, since the descriptor has been
// closed or passed to the stream.
std::shared_ptr<IO_stream_base> Client_connecter::connect()
{
    if (m_io->connect(m_fd, m_address->get_sockaddr(), m_address->get_length()) < 0) {
        log().LogError() << "Client_connecter: cannot connect fd: " << m_fd << " to address: " << m_address->get_ip()
                         << ". Error: " << std::strerror(errno);
        // Takes over the descriptor so that it is closed on return. This comes after the log line,
        // as closing could change errno.
        Socket_wrapper closing(m_fd, m_io);
        m_fd = -1;
        return nullptr;
    }
    log().LogInfo() << "Client_connecter: connected fd: " << m_fd << " to address: " << m_address->get_ip();
    auto stream = IO_stream_impl::create(m_fd, m_io);
    m_fd = -1;
    return stream;
}

namespace {

// Either both pointers are set or both are null, which is why the callers test socket alone.
struct Made_socket {
    std::unique_ptr<Socket_wrapper> socket;
    std::unique_ptr<Address> address;
};

// Takes port in host order and converts it here, once: 443 (0x01BB) is stored as the bytes 01 BB.
// A second htons in a caller would swap them back on a little-endian machine.
Made_socket make_socket(const char* who, const std::shared_ptr<IO_interface>& io,
                        const std::shared_ptr<qzg::tls::IInetAddress>& address, std::uint16_t port,
                        std::int32_t socket_type)
{
    if (!address) {
        log().LogError() << who << ": address creation failed: no address";
        return {};
    }
    const int fd = io->socket(address->getSaFamily(), socket_type, 0);
    if (fd < 0) {
        log().LogError() << who << ": socket creation failed: " << std::strerror(errno);
        return {};
    }
    // Wrapped before the address record is made, so the early return below does not leak the
    // descriptor.
    auto socket = std::make_unique<Socket_wrapper>(fd, io);
    auto record = Address_factory::create(address->getSaFamily(), htons(port), address->toString());
    if (!record) {
        log().LogError() << who << ": address creation failed: " << address->toString() << ", fd: " << fd;
        return {};
    }
    return {std::move(socket), std::move(record)};
}

} // namespace

std::unique_ptr<Accepter> Accepter_factory::create(const std::shared_ptr<qzg::tls::IInetAddress>& address,
                                                   std::uint16_t port, std::int32_t socket_type) const
{
    auto made = make_socket("Accepter_factory", m_io, address, port, socket_type);
    if (!made.socket) {
        return nullptr;
    }
    const int fd = made.socket->get_fd();
    const std::int32_t yes = 1;
    const char* failed = nullptr;
    // SO_REUSEPORT has to be set before bind to take effect, and bind has to fix the port before
    // listen. The chain stops at the first failure, so errno still belongs to the call named in
    // failed.
    if (m_io->setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) < 0) {
        failed = "Accepter_factory: setsockopt failed: ";
    } else if (m_io->bind(fd, made.address->get_sockaddr(), made.address->get_length()) < 0) {
        failed = "Accepter_factory: bind failed: ";
    } else if (m_io->listen(fd, 128) < 0) {
        failed = "Accepter_factory: listen failed: ";
    }
    if (failed != nullptr) {
        log().LogError() << failed << std::strerror(errno) << ", fd: " << fd;
        // made.socket still owns the descriptor here and closes it on return.
        return nullptr;
    }
    auto accepter = std::make_unique<Server_accepter>(fd, m_io, std::move(made.address));
    // The accepter holds the descriptor since its construction. Without this release the local
    // wrapper would close the listening socket on return.
    made.socket->release();
    return accepter;
}

// Prepares the socket and the target address but does not connect; that happens in
// Client_connecter::connect, which reports a refused or unreachable peer.
std::unique_ptr<Connecter> Connecter_factory::create(const std::shared_ptr<qzg::tls::IInetAddress>& address,
                                                     std::uint16_t port, std::int32_t socket_type) const
{
    auto made = make_socket("Connecter_factory", m_io, address, port, socket_type);
    if (!made.socket) {
        return nullptr;
    }
    const int fd = made.socket->get_fd();
    auto connecter = std::make_unique<Client_connecter>(fd, std::move(made.address), m_io);
    // Client_connecter keeps the bare number, so the wrapper must let go or connect would work on
    // a closed descriptor.
    made.socket->release();
    return connecter;
}

// Reads what port_of last put into m_storage, so it means something only after a successful
// getsockname or getpeername. Unlike Address::get_port it returns host order.
std::uint16_t Socket_utils::get_port() const
{
    if (m_storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_port);
    }
    if (m_storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_port);
    }
    log().LogError() << "Cannot get port: ivalid address family:" << static_cast<std::int32_t>(m_storage.ss_family);
    return 0;
}

// The text is written to the caller's buffer and the result points into it, so it lives as long as
// that buffer. Null means another family or a buffer that is too small.
const char* Socket_utils::get_address(char* buffer, socklen_t size) const
{
    const void* bytes;
    if (m_storage.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_addr;
    } else if (m_storage.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_addr;
    } else {
        log().LogError() << "Cannot get address: invalid address family:"
                         << static_cast<std::int32_t>(m_storage.ss_family);
        return nullptr;
    }
    const char* text = ::inet_ntop(m_storage.ss_family, bytes, buffer, size);
    if (text == nullptr) {
        log().LogError() << "Address cannot be extracted, inet_ntop failed, errno: " << errno;
    }
    return text;
}

std::shared_ptr<qzg::tls::IInetAddress> Socket_utils::address_of(bool local)
{
    // Reset before each query, since the system call overwrites it with the size of the address
    // found. m_storage is shared by the local and remote queries too, so each one replaces the
    // previous result and two threads must not use one object at once.
    m_length = sizeof m_storage;
    auto* record = reinterpret_cast<sockaddr*>(&m_storage);
    const int result = local ? ::getsockname(m_fd, record, &m_length) : ::getpeername(m_fd, record, &m_length);
    if (result < 0) {
        log().LogError() << (local ? "Local address cannot be extracted, getsockname failed, errno: "
                                   : "Remote address cannot be extracted, getpeername failed,  errno: ")
                         << errno << ", fd: " << m_fd;
        return nullptr;
    }
    char buffer[46] = {};
    const char* text = get_address(buffer, sizeof buffer);
    if (text == nullptr) {
        log().LogError() << (local ? "Local address cannot be extracted, fd: " : "Remote address cannot be extracted, fd: ")
                         << m_fd;
        return nullptr;
    }
    log().LogDebug() << (local ? "Extracted local address: " : "Extracted remote address: ") << text
                     << ", fd: " << m_fd;
    auto made = qzg::tls::InetAddressFactory::makeIPAddress(std::string(text));
    return made.getErrorCode() == qzg::tls::TLSRC_SUCCESS ? made.getPayload() : nullptr;
}

// Returns 0 on failure, but a socket without a bound port also gives 0; only the log tells them
// apart.
std::uint16_t Socket_utils::port_of(bool local)
{
    m_length = sizeof m_storage;
    auto* record = reinterpret_cast<sockaddr*>(&m_storage);
    const int result = local ? ::getsockname(m_fd, record, &m_length) : ::getpeername(m_fd, record, &m_length);
    if (result < 0) {
        log().LogError() << (local ? "Local port cannot be extracted, getsockname failed, errno: "
                                   : "Remote port cannot be extracted, getpeername failed, errno: ")
                         << errno << ", fd: " << m_fd;
        return 0;
    }
    const std::uint16_t port = get_port();
    log().LogDebug() << (local ? "Extracted local port: " : "Extracted remote port: ") << port << ", fd: " << m_fd;
    return port;
}

std::shared_ptr<qzg::tls::IInetAddress> Socket_utils::get_local_address() { return address_of(true); }
std::shared_ptr<qzg::tls::IInetAddress> Socket_utils::get_remote_address() { return address_of(false); }
std::uint16_t Socket_utils::get_local_port() { return port_of(true); }
std::uint16_t Socket_utils::get_remote_port() { return port_of(false); }

} // namespace nx::tls

namespace qzg::tls {

// Bad text is an ordinary result with TLSRC_INVALID_ADDRESS and no exception, so callers check the
// code before taking the payload.
TLSResult<std::shared_ptr<IInetAddress>> InetAddressFactory::makeIPAddress(const std::string& text)
{
    auto address = std::make_shared<nx::tls::Inet_address>(text);
    if (!address->isValid()) {
        return TLSResult<std::shared_ptr<IInetAddress>>(TLSRC_INVALID_ADDRESS);
    }
    return TLSResult<std::shared_ptr<IInetAddress>>(std::shared_ptr<IInetAddress>(std::move(address)));
}

TLSResult<std::shared_ptr<IInetAddress>> InetAddressFactory::makeIPAddress(const char* text)
{
    // Building a std::string from a null pointer is undefined, so null is caught first. It throws,
    // unlike bad text, which comes back as an error code.
    if (text == nullptr) {
        throw std::logic_error("makeIPAddress: null text");
    }
    return makeIPAddress(std::string(text));
}

} // namespace qzg::tls
