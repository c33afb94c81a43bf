/*
 * Declares the TLS channel common to both ends, its server and client forms, and the credentials
 * each gives to Botan. A subclass first builds its credentials, then makes the Botan channel with
 * GetCallbacks() and hands it to SetBotanChannel(); its destructor goes the other way round. Calls
 * from the connection and callbacks from Botan work on the same state under one lock.
 */
#pragma once

// A TLS session of one connection on a Botan channel (server or client),
// translating Botan's callbacks into the connection's NetworkLayer calls.

#include <botan/credentials_manager.h>
#include <botan/tls_callbacks.h>
#include <botan/tls_channel.h>
#include <botan/x509cert.h>
#include <botan/certstor.h>
#include <botan/pk_keys.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/config/configuration.h"
#include "ara/rest/error_code.h"
#include "ara/rest/crypto/channel.h"
#include "ara/rest/net/network_layer.h"
#include "ara/rest/tls/channel_factory.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::tls {

// The crypto error a received alert stands for.
CryptoErrorCode ErrorOfAlert(int alert_type);

class TLSChannel : public crypto::Channel {
public:
    ~TLSChannel() override;
    void Open() override;
    void Close() override;
    void OnReceive(const std::uint8_t* bytes, std::size_t length) override;
    // Takes plain bytes: queued before activation, encrypted while Open, refused with an exception
    // once Closed.
    void OnSend(const std::uint8_t* bytes, std::size_t length) override;

protected:
    // Leaves m_botan null, and OnReceive throws until SetBotanChannel() has been called.
    TLSChannel(const std::string& tag, std::weak_ptr<net::NetworkLayer> network_layer);
    // Made by the subclass once its credentials exist.
    void SetBotanChannel(std::unique_ptr<Botan::TLS::Channel> channel) { m_botan = std::move(channel); }
    // Botan keeps this reference, so the channel object has to stay at its address.
    Botan::TLS::Callbacks& GetCallbacks() { return m_callbacks; }
    // Subclasses drop the Botan channel before their credentials go.
    void ResetBotanChannel();

    util::Logger m_logger;

private:
    // Forwards Botan's events to the channel; apart from logging, the decisions are made there.
    class Callbacks : public Botan::TLS::Callbacks {
    public:
        explicit Callbacks(TLSChannel& channel) : m_channel(channel) {}
        void tls_emit_data(const std::uint8_t data[], std::size_t size) override;
        void tls_record_received(std::uint64_t sequence, const std::uint8_t data[], std::size_t size) override;
        void tls_alert(Botan::TLS::Alert alert) override;
        bool tls_session_established(const Botan::TLS::Session& session) override;
        void tls_session_activated() override;

    private:
        TLSChannel& m_channel;
    };

    void EmitData(const std::uint8_t* data, std::size_t size);
    void RecordReceived(std::uint64_t sequence, const std::uint8_t* data, std::size_t size);
    void Alert(const Botan::TLS::Alert& alert);
    void SessionActivated();
    void ChangeState(crypto::ChannelState state);
    void CloseTLS();
    void Notify(CryptoErrorCode code);

    // Weak, so the channel does not keep its layer alive. It is locked for each use, and with the
    // layer gone data is dropped.
    std::weak_ptr<net::NetworkLayer> m_network_layer;
    Callbacks m_callbacks;
    // Init at first, Setup by Open(), Open by SessionActivated(), Closed by a close or an error.
    crypto::ChannelState m_state = crypto::ChannelState::Init;
    // Recursive because Botan calls back on the thread that is already inside received_data(),
    // send() or close() with the lock held.
    mutable std::recursive_mutex m_lock;
    // Decrypted records so far, and so also the sequence number that the latest one had to carry.
    std::uint64_t m_records = 0;
    // Plain bytes from OnSend that wait for activation.
    std::vector<std::uint8_t> m_pending;
    // Stays set: one failure ends the session for good.
    bool m_failed = false;
    // Refers to m_callbacks, so it is declared after it and destroyed before it.
    std::unique_ptr<Botan::TLS::Channel> m_botan;
};

class ServerCredentials : public Botan::Credentials_Manager {
public:
    explicit ServerCredentials(const config::CertificateData& data, Botan::RandomNumberGenerator& rng);
    std::vector<Botan::X509_Certificate> find_cert_chain(const std::vector<std::string>& key_types,
                                                         const std::vector<Botan::X509_DN>& acceptable_cas,
                                                         const std::string& type, const std::string& context) override;
    Botan::Private_Key* private_key_for(const Botan::X509_Certificate& certificate, const std::string& type,
                                        const std::string& context) override;

private:
    util::Logger m_logger;
    // Null when no key file is configured; the server then has no certificate to offer.
    std::unique_ptr<Botan::Private_Key> m_key;
    Botan::X509_Certificate m_certificate;
};

class ClientCredentials : public Botan::Credentials_Manager {
public:
    explicit ClientCredentials(const std::string& ca_path);
    std::vector<Botan::Certificate_Store*> trusted_certificate_authorities(const std::string& type,
                                                                           const std::string& context) override;

private:
    // Null for an empty path. Botan gets a plain pointer to the store, so these credentials have
    // to outlive the Botan channel.
    std::unique_ptr<Botan::Certificate_Store_In_Memory> m_store;
};

class ServerChannel : public TLSChannel {
public:
    ServerChannel(const ChannelFactory& factory, const config::Binding& local,
                  std::weak_ptr<net::NetworkLayer> network_layer);
    ~ServerChannel() override;

private:
    ServerCredentials m_credentials;
};

class ClientChannel : public TLSChannel {
public:
    ClientChannel(const ChannelFactory& factory, const config::Binding& local, const config::Binding& remote,
                  std::weak_ptr<net::NetworkLayer> network_layer);
    ~ClientChannel() override;

private:
    // Built from the local binding's authorities; the remote binding gives just the host and port
    // to connect to.
    ClientCredentials m_credentials;
};

} // namespace ara::rest::tls
