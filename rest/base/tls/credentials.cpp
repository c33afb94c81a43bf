/*
 * Answers Botan's questions about certificates during a handshake. The server side loads one
 * certificate and its key at construction and offers them when key type and requested host name
 * fit; the client side supplies the authorities that a server's certificate is checked against.
 * Cases that do not apply go to Botan's default, which offers nothing.
 */
#include <botan/data_src.h>
#include <botan/pkcs8.h>
#include <botan/x509_dn.h>

#include <algorithm>

#include "tls_channel.h"

namespace ara::rest::tls {

ServerCredentials::ServerCredentials(const config::CertificateData& data, Botan::RandomNumberGenerator& rng)
    : m_logger("SERVER_CREDENTIALS"), m_certificate(data.GetCertificateFilename())
{
    // Without a key file m_key stays null, and find_cert_chain then offers no certificate. A file
    // that cannot be read throws, so the channel is not made.
    if (!data.GetPrivateKeyFilename().empty()) {
        Botan::DataSource_Stream source(data.GetPrivateKeyFilename());
        if (data.GetPrivateKeyPassphrase().empty()) {
            m_key = Botan::PKCS8::load_key(source);
        } else {
            m_key = Botan::PKCS8::load_key(source, data.GetPrivateKeyPassphrase());
        }
    }
    (void)rng;
}

std::vector<Botan::X509_Certificate>
ServerCredentials::find_cert_chain(const std::vector<std::string>& key_types,
                                   const std::vector<Botan::X509_DN>& acceptable_cas, const std::string& type,
                                   const std::string& context)
{
    if (type == "tls-client" || !m_key) {
        return Credentials_Manager::find_cert_chain(key_types, acceptable_cas, type, context);
    }
    // With an RSA key, a request for ECDSA alone ends quietly below, while one that names RSA goes
    // on to the host name check.
    const bool key_type_wanted = std::find(key_types.begin(), key_types.end(), m_key->algo_name()) != key_types.end();
    // Botan asks once per key type it could use; only a name that our
    // certificate does not carry is worth a warning.
    if (!key_type_wanted) {
        return Credentials_Manager::find_cert_chain(key_types, acceptable_cas, type, context);
    }
    // An empty context means that the client named no host; the name check is skipped then.
    if (!context.empty() && !m_certificate.matches_dns_name(context)) {
        m_logger.LogWarn() << "Unable to find certificate for context:" << context;
        return Credentials_Manager::find_cert_chain(key_types, acceptable_cas, type, context);
    }
    return {m_certificate};
}

Botan::Private_Key* ServerCredentials::private_key_for(const Botan::X509_Certificate& certificate,
                                                       const std::string& type, const std::string& context)
{
    if (m_key && certificate == m_certificate) {
        // m_key keeps ownership; Botan borrows the pointer and must not delete it.
        return m_key.get();
    }
    m_logger.LogWarn() << "Unable to find private key for certificate:" << certificate.subject_dn().to_string();
    return Credentials_Manager::private_key_for(certificate, type, context);
}

ClientCredentials::ClientCredentials(const std::string& ca_path)
{
    if (!ca_path.empty()) {
        m_store = std::make_unique<Botan::Certificate_Store_In_Memory>(ca_path);
    }
}

std::vector<Botan::Certificate_Store*> ClientCredentials::trusted_certificate_authorities(const std::string& type,
                                                                                          const std::string& context)
{
    // With "tls-server" Botan asks which authorities to accept for client certificates; this class
    // leaves that to the default.
    if (type == "tls-server" || !m_store) {
        return Credentials_Manager::trusted_certificate_authorities(type, context);
    }
    return {m_store.get()};
}

} // namespace ara::rest::tls
