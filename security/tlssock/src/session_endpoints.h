/*
 * Declares the connection endpoints, the factory that builds them and the parameter block for
 * certificate sessions. An endpoint is both buffer owner and observer: it lends its buffers and
 * itself to a handler, which reports session status changes back to it. The factory hands
 * endpoints out as shared_ptr, and listeners are called only while such a pointer exists. It also
 * owns the handler factory that the endpoints refer to, so it must outlive them.
 */
#pragma once

// What an application holds for one established connection: plain bytes
// in and out, status listeners, and (with NX_TLSSOCK_DROP) the switch from
// TLS to plain text on the same connection.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buffer.h"
#include "io_stream.h"
#include "nx/tls_manager/tls_manager.h"
#include "qzg/tls/tls_api.h"
#include "send_manager.h"
#include "session_handlers.h"

namespace nx::tls {

// Keeps the handshake out of the constructors, so that a shared_ptr exists and listeners can be
// registered before the first status change.
class Session_endpoint_base : public qzg::tls::ITLSSessionEndpoint {
public:
    virtual qzg::tls::TLSReturnCodes do_handshake() = 0;
};

// Endpoint over a stream with a descriptor. Its handler changes at most once, from TLS to plain
// text, while the stream and the buffers stay the same.
class TLS_session_endpoint_impl final : public std::enable_shared_from_this<TLS_session_endpoint_impl>,
                                        public Session_endpoint_base,
                                        public Session_status_observer {
public:
    TLS_session_endpoint_impl(std::shared_ptr<IO_stream_base> stream, std::shared_ptr<Send_manager_base> send_manager,
                              const Session_handler_factory_base& handler_factory, Owned_channel channel,
                              bool droppable);
    ~TLS_session_endpoint_impl() override;

    bool isConnectionSocket() const override { return true; }
    void close() override;
    // Open and closed describe the stream, not the TLS session, which may have ended already.
    bool isClosed() const override { return m_stream->isClosed(); }
    bool isOpen() const override { return m_stream->isOpen(); }
    std::uint16_t getLocalPort() override;
    std::shared_ptr<qzg::tls::IInetAddress> getLocalInetAddress() override;

    std::int32_t send(const std::uint8_t* data, std::int32_t length) override;
    std::int32_t send(const std::uint8_t* data, std::uint32_t offset, std::int32_t length) override;
    std::int32_t flush() override;
    // Returns 0 even while decrypted bytes wait in m_read_buffer.
    std::int32_t available() override { return 0; }
    std::int32_t receive(std::uint8_t* buffer, std::int32_t length) override;
    std::int32_t receive(std::uint8_t* buffer, std::uint32_t offset, std::int32_t length) override;
    qzg::tls::TLSReturnCodes setBlocking(bool blocking) override;
    // Asked of the stream at each call, whereas m_fd is the value noted at construction.
    std::int32_t getSocketFD() override { return m_stream->get_fd(); }
    qzg::tls::TLSReturnCodes shutdown() override;
    std::string getLocalDomainName() override;
    std::string getRemoteDomainName() override;
    std::uint16_t getRemotePort() override;
    std::shared_ptr<qzg::tls::IInetAddress> getRemoteInetAddress() override;
#ifdef NX_TLSSOCK_DROP
    bool isDroppable() override { return m_droppable; }
    qzg::tls::TLSReturnCodes dropTLS() override;
#endif
    // Still reads TLSDROP_REQUESTED after a dropTLS() that failed in the handler.
    qzg::tls::TLSDropStatus getDropState() override { return m_drop_status; }
    // A new listener replaces the old one and is not told the current status.
    void setSessionStatusListener(SessionStatusListener listener) override;
    void setDropStatusListener(DropStatusListener listener) override;

    qzg::tls::TLSReturnCodes do_handshake() override;
    void session_status_changed(qzg::tls::TLSSessionStatus status) override;
    void drop_status_changed(qzg::tls::TLSDropStatus status) override;

private:
#ifdef NX_TLSSOCK_DROP
    // Takes the code of the handler read just made. Only a successful read with the session now
    // closed leads to a switch.
    void try_drop(qzg::tls::TLSReturnCodes code);
    // The plain-text handler takes over the connection; bytes that came
    // behind the peer's close-notify follow the TLS data already read.
    void replace_handler();
#endif

    std::shared_ptr<IO_stream_base> m_stream;
    // Plain bytes ready for the application. The buffer outlives a handler swap, which is how data
    // decrypted before a drop still gets delivered. Both buffers are declared before m_handler,
    // which refers to them, so they are built earlier and destroyed later.
    Data_buffer m_read_buffer;
    // Encrypted records the stream has not yet taken; the plain-text handler does not use it.
    Data_buffer m_write_buffer;
    std::shared_ptr<Send_manager_base> m_send_manager;
    // Not owned, and needed beyond construction: replace_handler() creates the second handler with
    // it.
    const Session_handler_factory_base& m_handler_factory;
    std::unique_ptr<Session_handler_base> m_handler;
    bool m_droppable;
    // Set by the handler through session_status_changed(). dropTLS() needs TLSSESSION_SECURED, and
    // try_drop() acts only on TLSSESSION_CLOSED.
    qzg::tls::TLSSessionStatus m_session_status = qzg::tls::TLSSESSION_UNSECURED;
    // Moves from TLSDROP_SECURED over TLSDROP_REQUESTED to TLSDROP_DROPPED and never back.
    qzg::tls::TLSDropStatus m_drop_status = qzg::tls::TLSDROP_SECURED;
    SessionStatusListener m_session_listener;
    DropStatusListener m_drop_listener;
    // Both names are fetched at the end of a successful handshake, so they can still be asked for
    // after a drop.
    std::string m_local_domain;
    std::string m_remote_domain;
    // Used for log lines only.
    std::int32_t m_fd;
    // A drop the application did not ask for is reported once by receive,
    // after the TLS bytes read before it (their count is kept here).
    bool m_report_drop = false;
    // Set by try_drop() and counted down by receive(). It has a meaning only while m_report_drop
    // is true; at 0 the report is due.
    std::uint64_t m_tls_bytes_before_drop = 0;
};

// Endpoint over a stream seen only as IOStream. Calls that would need a descriptor log a warning
// and return 0, null, -1 or an empty string, so callers must be ready for these values.
class Cert_session_endpoint_impl final : public Session_endpoint_base,
                                         public std::enable_shared_from_this<Cert_session_endpoint_impl>,
                                         public Session_status_observer {
public:
    Cert_session_endpoint_impl(std::shared_ptr<qzg::tls::IOStream> stream,
                               const Session_handler_factory_base& handler_factory, Owned_channel channel);
    ~Cert_session_endpoint_impl() override;

    bool isConnectionSocket() const override { return true; }
    void close() override;
    bool isClosed() const override { return m_stream->isClosed(); }
    bool isOpen() const override { return m_stream->isOpen(); }
    std::uint16_t getLocalPort() override;
    std::shared_ptr<qzg::tls::IInetAddress> getLocalInetAddress() override;

    std::int32_t send(const std::uint8_t* data, std::int32_t length) override;
    std::int32_t send(const std::uint8_t* data, std::uint32_t offset, std::int32_t length) override;
    std::int32_t flush() override;
    std::int32_t available() override { return 0; }
    std::int32_t receive(std::uint8_t* buffer, std::int32_t length) override;
    std::int32_t receive(std::uint8_t* buffer, std::uint32_t offset, std::int32_t length) override;
    qzg::tls::TLSReturnCodes setBlocking(bool blocking) override;
    std::int32_t getSocketFD() override;
    qzg::tls::TLSReturnCodes shutdown() override;
    std::string getLocalDomainName() override;
    std::string getRemoteDomainName() override;
    std::uint16_t getRemotePort() override;
    std::shared_ptr<qzg::tls::IInetAddress> getRemoteInetAddress() override;
#ifdef NX_TLSSOCK_DROP
    bool isDroppable() override { return false; }
    qzg::tls::TLSReturnCodes dropTLS() override;
#endif
    // A constant, because this session has no way to leave TLS.
    qzg::tls::TLSDropStatus getDropState() override { return qzg::tls::TLSDROP_SECURED; }
    void setSessionStatusListener(SessionStatusListener listener) override;
    void setDropStatusListener(DropStatusListener listener) override;

    qzg::tls::TLSReturnCodes do_handshake() override;
    void session_status_changed(qzg::tls::TLSSessionStatus status) override;
    void drop_status_changed(qzg::tls::TLSDropStatus status) override;

private:
    std::shared_ptr<qzg::tls::IOStream> m_stream;
    // Both buffers stand before m_handler, which keeps references to them until it is destroyed.
    Data_buffer m_read_buffer;
    Data_buffer m_write_buffer;
    const Session_handler_factory_base& m_handler_factory;
    std::unique_ptr<Session_handler_base> m_handler;
    qzg::tls::TLSSessionStatus m_session_status = qzg::tls::TLSSESSION_UNSECURED;
    SessionStatusListener m_session_listener;
};

class Session_endpoint_factory_base {
public:
    virtual ~Session_endpoint_factory_base() = default;
    virtual std::shared_ptr<Session_endpoint_base> create_tls_session(std::shared_ptr<IO_stream_base> stream,
                                                                      Owned_channel channel, bool droppable) const = 0;
    virtual std::shared_ptr<Session_endpoint_base> create_cert_session(std::shared_ptr<qzg::tls::IOStream> stream,
                                                                       Owned_channel channel) const = 0;
};

// Both create methods return null for a null stream, and otherwise an endpoint on which
// do_handshake() is still to be called.
class Session_endpoint_factory_impl final : public Session_endpoint_factory_base {
public:
    Session_endpoint_factory_impl(std::shared_ptr<Send_manager_base> send_manager,
                                  std::unique_ptr<Session_handler_factory_base> handler_factory)
        : m_send_manager(std::move(send_manager)), m_handler_factory(std::move(handler_factory))
    {
    }
    std::shared_ptr<Session_endpoint_base> create_tls_session(std::shared_ptr<IO_stream_base> stream,
                                                              Owned_channel channel, bool droppable) const override;
    std::shared_ptr<Session_endpoint_base> create_cert_session(std::shared_ptr<qzg::tls::IOStream> stream,
                                                               Owned_channel channel) const override;

private:
    // Shared with each TLS session, which may keep it alive longer than this factory does.
    std::shared_ptr<Send_manager_base> m_send_manager;
    // Sessions hold a bare reference to this object. Destroying the factory while a session lives
    // would leave that reference dangling.
    std::unique_ptr<Session_handler_factory_base> m_handler_factory;
};

class Cert_session_params_base {
public:
    virtual ~Cert_session_params_base() = default;
    virtual const char* get_host_name() const = 0;
    virtual const nx::tls_manager::Cert_store_param* get_cert_store_param() const = 0;
    virtual const nx::tls_manager::Cert_config* get_cert_config() const = 0;
};

// Keeps the strings together with the structures that point into them, so that the lifetime of one
// object covers the pointers it hands out.
class Cert_session_params final : public Cert_session_params_base {
public:
    Cert_session_params(std::string host_name, std::string store_id, std::string cert_set_id,
                        const std::string& unused, const std::vector<std::vector<std::uint8_t>>& pins,
                        bool revocation_check);
    // A copied m_store would still point into the strings of the object it was copied from.
    Cert_session_params(const Cert_session_params&) = delete;
    Cert_session_params& operator=(const Cert_session_params&) = delete;

    // Static, so input can be tested before an object is built.
    static qzg::tls::TLSReturnCodes validate_params(const std::string& host_name, const std::string& store_id,
                                                    const std::string& cert_set_id);

    // This getter and the two below return pointers into the object, which end with it.
    const char* get_host_name() const override { return m_host_name.c_str(); }
    const nx::tls_manager::Cert_store_param* get_cert_store_param() const override { return &m_store; }
    const nx::tls_manager::Cert_config* get_cert_config() const override { return &m_config; }

private:
    std::string m_host_name;
    std::string m_store_id;
    std::string m_cert_set_id;
    nx::tls_manager::Cert_config m_config;
    // Its id pointers refer to m_store_id and m_cert_set_id above.
    nx::tls_manager::Cert_store_param m_store;
};

} // namespace nx::tls
