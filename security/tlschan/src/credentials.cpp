/*
 * Answers a TLS library's questions about identities, keys and certificates, either from
 * pre-shared keys picked by a pair of domains or from a certificate set kept in the token. On the
 * PSK side, identity and hint are collected call by call during the handshake, and the final psk()
 * call turns the pair into a key id, then into token bytes. On the certificate side, the
 * constructor loads everything up front, so the later queries only hand out what is already held.
 * The factory methods at the end pair each manager with a callback that calls its release().
 * Managers keep references to the factory's cookie secret and to the session factory and
 * configuration passed in, so all of these must outlive them.
 */
#include "credentials.h"

#include <botan/certstor.h>
#include <botan/data_src.h>
#include <botan/mem_ops.h>
#include <botan/pkix_types.h>
#include <botan/system_rng.h>
#include <botan/tls_exceptn.h>
#include <botan/x509cert.h>

#include "exceptions.h"
#include "nx/pkcs11/tee_layout.h"
#include "helpers.h"
#include "logging.h"
#include "token_key.h"
#include "user_pin.h"

namespace nx::tls_manager_botan {
namespace {

using Botan::TLS::Alert;
using Botan::TLS::TLS_Exception;

// Base of the PSK managers: it tracks the two names of a handshake and reads keys from the token.
// Its psk() yields no key itself; a derived class decides which key belongs to the names and
// fetches it with read_key().
class PSK_Credentials_manager : public Botan::Credentials_Manager {
public:
    // The one configured name goes into the field for the local side, and the other stays empty
    // until the peer supplies it. A server given "gw.zone1" starts with that hint and no identity;
    // a client given "cam.zone1" starts with that identity and no hint.
    PSK_Credentials_manager(const Tee_session_factory_base& tee, const std::string& user_pin_file,
                            std::string identity, bool server, std::uint16_t instance)
        : m_tee(tee), m_user_pin_file(user_pin_file), m_logger(instance)
    {
        if (server) {
            m_identity_hint = std::move(identity);
            m_logger.info() << "PSK credentials manager created, identity hint: " << m_identity_hint;
        } else {
            m_identity = std::move(identity);
            m_logger.info() << "PSK credentials manager created, identity: " << m_identity;
        }
    }

    std::string psk_identity_hint(const std::string&, const std::string&) override { return m_identity_hint; }

    std::string psk_identity(const std::string& type, const std::string& context, const std::string& hint) override
    {
        // Only the client's handshake query carries the server's hint. Recording it for other
        // types or contexts would overwrite the name that psk() later uses for the key lookup. An
        // empty hint is recorded too, so one left from an earlier query does not linger.
        if (type == "tls-client" && context.empty()) {
            m_logger.info() << "PSK identity hint: " << hint;
            m_identity_hint = hint;
        }
        return m_identity;
    }

    Botan::SymmetricKey psk(const std::string& type, const std::string& context, const std::string& identity) override
    {
        // No ticket key is kept here, so this request is refused before anything is recorded or
        // looked up.
        if (type == "tls-server" && context == "session-ticket") {
            throw TLS_Exception(Alert::UNSUPPORTED_EXTENSION, "Unknown error");
        }
        // On a server the client's name arrives with this call. An empty identity leaves the
        // previously recorded one in place.
        if (type == "tls-server" && context.empty() && !identity.empty()) {
            m_logger.info() << "PSK identity: " << identity;
            m_identity = identity;
        }
        // Placeholder only: the derived psk() calls this method for its checks and for recording
        // the identity, and ignores the result.
        return Botan::SymmetricKey();
    }

    // Sets the flag besides dropping the session, because read_key() opens a session on demand and
    // would otherwise quietly open a new one after the release. It may be called more than once.
    void release() noexcept
    {
        m_session.reset();
        m_released = true;
    }

protected:
    // The value of the key under `reference`, read through this manager's
    // own token session. The keys are private objects of the token: only a
    // session logged in with the user PIN sees them.
    Botan::SymmetricKey read_key(const std::vector<std::uint8_t>& reference)
    {
        if (m_released) {
            throw TLS_Exception(Alert::INTERNAL_ERROR, "Token session already given back");
        }
        // The session is opened at the first key read, not at construction, so handshakes refused
        // earlier never touch the token. It is stored only after the login succeeded: if reading
        // the PIN or logging in throws, m_session stays empty and the next read starts afresh
        // instead of using a session that is not logged in.
        if (!m_session) {
            auto session = create_pkcs11_session();
            session->login_user(read_user_pin(m_user_pin_file));
            m_session = std::move(session);
        }
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        // CK_ATTRIBUTE takes non-const pointers, hence the local copy. It and `secret` must live
        // until find() returns, as the template only points at them.
        std::vector<std::uint8_t> id = reference;
        CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_ID, id.data(), id.size()}};
        // If several objects share the reference, the first one returned is used.
        const auto objects = m_session->find(templ);
        if (objects.empty()) {
            throw TLS_Exception(Alert::INTERNAL_ERROR, "Pre-shared key missing in the token");
        }
        auto value = m_session->attribute(objects.front(), CKA_VALUE);
        // An empty value counts as unreadable, so that a handshake never runs with a zero-length
        // key.
        if (!value || value->empty()) {
            throw TLS_Exception(Alert::INTERNAL_ERROR, "Pre-shared key not readable in the token");
        }
        // The key object takes its own copy of the bytes, so the buffer can be wiped right after.
        // The order matters: wiping first would produce a key of zeros.
        Botan::SymmetricKey key(value->data(), value->size());
        Botan::secure_scrub_memory(value->data(), value->size()); // a plain fill may be left out
        return key;
    }

    std::unique_ptr<nx::pkcs11::Session> create_pkcs11_session()
    {
        m_logger.info() << "Creating TEE session...";
        auto session = m_tee.create_session();
        // A missing session is reported as a Tls_manager_exception, not as a TLS alert like the
        // other failures of read_key(). The tests tell the two apart by this message text.
        if (!session) {
            throw Tls_manager_exception("Cannot create OP-TEE session");
        }
        m_logger.info() << "TEE session created successfully";
        return session;
    }

    const std::string& identity() const { return m_identity; }
    const std::string& identity_hint() const { return m_identity_hint; }
    const Instance_logger& logger() const { return m_logger; }

private:
    // Held by reference and used as late as the first key read, so the factory must still exist
    // then.
    const Tee_session_factory_base& m_tee;
    std::string m_user_pin_file;
    std::unique_ptr<nx::pkcs11::Session> m_session;
    bool m_released = false;
    std::string m_identity;
    std::string m_identity_hint;
    Instance_logger m_logger;
};

// Finds the key for the recorded pair of names in the security configuration. It serves clients
// and servers alike, since by the time of psk() both fields are meant to hold the client's and the
// server's domain.
class Config_based_psk_credentials_manager : public PSK_Credentials_manager {
public:
    Config_based_psk_credentials_manager(const Tee_session_factory_base& tee, const std::string& user_pin_file,
                                         const Security_configuration_base& configuration, std::string identity,
                                         bool server, std::uint16_t instance, const Botan::SymmetricKey& cookie_secret)
        : PSK_Credentials_manager(tee, user_pin_file, std::move(identity), server, instance),
          m_configuration(configuration),
          m_cookie_secret(cookie_secret)
    {}

    Botan::SymmetricKey psk(const std::string& type, const std::string& context, const std::string& identity) override
    {
        // Answered before the base call and the lookup: a cookie request comes without a peer
        // identity, so there is no pair of domains to look up and no need for the token.
        if (type == "tls-server" && context == "dtls-cookie-secret") {
            return m_cookie_secret;
        }
        // Must come before the lookup, since on a server this call stores the client's identity
        // that find_key_id() then uses. It also throws for session tickets.
        PSK_Credentials_manager::psk(type, context, identity);
        // The client's domain goes first and the server's second, on either side. With "cam.zone1"
        // as identity, "GW.zone1" as hint and a configured pair cam.zone1/gw.zone1 with KeyID 7,
        // the result is 7. `this->` is needed because the parameter hides the accessor of the same
        // name.
        const auto key_id =
            m_configuration.find_key_id(Domain(this->identity()), Domain(identity_hint()), logger().instance_id());
        if (!key_id) {
            throw TLS_Exception(Alert::UNKNOWN_PSK_IDENTITY, "Unknown error");
        }
        return read_key(psk_key_reference(*key_id));
    }

private:
    const Security_configuration_base& m_configuration;
    // A reference to the factory's secret, not a copy, so all managers of one factory answer with
    // the same secret.
    const Botan::SymmetricKey& m_cookie_secret;
};

// Adds a name check on top of the configuration lookup: both domains are fixed at creation, and a
// handshake naming another one is refused even if the configuration has a key for that pair.
class Domain_verifier_credentials_manager final : public Config_based_psk_credentials_manager {
public:
    Domain_verifier_credentials_manager(const Tee_session_factory_base& tee, const std::string& user_pin_file,
                                        const Security_configuration_base& configuration, std::string identity,
                                        bool server, std::uint16_t instance, const Botan::SymmetricKey& cookie_secret,
                                        Domain client_domain, Domain server_domain)
        : Config_based_psk_credentials_manager(tee, user_pin_file, configuration, std::move(identity), server,
                                               instance, cookie_secret),
          m_client_domain(std::move(client_domain)), m_server_domain(std::move(server_domain))
    {}

    std::string psk_identity(const std::string& type, const std::string& context, const std::string& hint) override
    {
        // The channel's own identity queries (no type) are no handshake and
        // carry no hint to check.
        if (!type.empty() && helpers::to_lower(hint) != helpers::to_lower(m_server_domain.get_value())) {
            throw TLS_Exception(Alert::UNKNOWN_PSK_IDENTITY, "Unknown error");
        }
        return Config_based_psk_credentials_manager::psk_identity(type, context, hint);
    }

    Botan::SymmetricKey psk(const std::string& type, const std::string& context, const std::string& identity) override
    {
        // In both roles the identity is the client's name, so one comparison serves both: a client
        // checks its own, a server the peer's. With "head" expected, "HEAD" passes and "tail" gets
        // alert 115 before it is recorded or looked up. Requests with a context, such as the
        // cookie secret, carry no such name and pass through.
        if (context.empty() && (type == "tls-client" || type == "tls-server") &&
            helpers::to_lower(identity) != helpers::to_lower(m_client_domain.get_value())) {
            throw TLS_Exception(Alert::UNKNOWN_PSK_IDENTITY, "Unknown error");
        }
        return Config_based_psk_credentials_manager::psk(type, context, identity);
    }

private:
    Domain m_client_domain;
    Domain m_server_domain;
};

namespace layout = nx::pkcs11::tee;

// The certificates of `objects`; each value holds one or more DER
// certificates one after another.
std::vector<Botan::X509_Certificate> certificates(const nx::pkcs11::Session& session,
                                                  const std::vector<CK_OBJECT_HANDLE>& objects)
{
    std::vector<Botan::X509_Certificate> result;
    for (CK_OBJECT_HANDLE object : objects) {
        // Objects without a readable value are skipped, so the result can be empty even when
        // `objects` is not; callers check for that.
        if (auto der = session.attribute(object, CKA_VALUE)) {
            Botan::DataSource_Memory source(*der);
            while (!source.end_of_data()) {
                // Each construction consumes one certificate from the source, which moves the loop
                // on. A value with two certificates adds two entries; malformed data makes the
                // constructor throw.
                result.emplace_back(source);
            }
        }
    }
    return result;
}

// The trust anchors of a trust-store group, as the TEE's trust-store
// library stores them.
std::vector<Botan::X509_Certificate> trust_store(const nx::pkcs11::Session& session, const std::string& group)
{
    // The template points into these locals, so they must stay alive and unchanged until find()
    // has returned.
    CK_OBJECT_CLASS object_class = CKO_CERTIFICATE;
    std::string label = layout::trust_store_label;
    std::string text = group;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &object_class, sizeof object_class},
                            {CKA_LABEL, label.data(), label.size()},
                            {layout::attribute_group, text.data(), text.size()}};
    return certificates(session, session.find(templ));
}

// The installed (permanent) objects of one class in a client's certificate
// set; the certificate library's temporary ones are never used.
std::vector<CK_OBJECT_HANDLE> client_set_objects(const nx::pkcs11::Session& session, CK_OBJECT_CLASS object_class,
                                                 std::string group)
{
    CK_BBOOL permanent = CK_TRUE;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &object_class, sizeof object_class},
                            {layout::attribute_group, group.data(), group.size()},
                            {layout::attribute_permanent, &permanent, sizeof permanent}};
    return session.find(templ);
}

// Serves certificate clients. Trust anchors are mandatory; the client chain and key are optional
// as a pair, and depend on whether a certificate set is named.
class Cert_credential_manager final : public Botan::Credentials_Manager {
public:
    Cert_credential_manager(std::unique_ptr<nx::pkcs11::Session> session,
                            const nx::tls_manager::Cert_store_param& store, const std::string& user_pin_file,
                            std::uint16_t instance)
        : m_store_id(store.store_id), m_cert_set_id(store.cert_set_id), m_session(std::move(session)),
          m_logger(instance)
    {
        // The login comes before any search, since private objects are visible only to a logged-in
        // session. From here on m_session must be used, as `session` has been moved from.
        m_session->login_user(read_user_pin(user_pin_file));
        m_logger.info() << "Store id: " << m_store_id << ", cert set id: " << m_cert_set_id;
        const auto anchors = trust_store(*m_session, m_store_id);
        if (anchors.empty()) {
            throw Tls_manager_exception(nx::tls_manager::Tls_error_code::cert_store_unavailable);
        }
        for (const auto& anchor : anchors) {
            m_anchors.add_certificate(anchor);
        }
        // Without a certificate set the manager only verifies the server: m_key stays null and
        // cert_chain() then offers nothing.
        if (m_cert_set_id.empty()) {
            return;
        }
        m_chain =
            ordered_chain(certificates(*m_session, client_set_objects(*m_session, CKO_CERTIFICATE, m_cert_set_id)));
        const auto keys = client_set_objects(*m_session, CKO_PRIVATE_KEY, m_cert_set_id);
        // A named set must deliver both parts, as a chain without its key, or a key without a
        // chain, cannot authenticate the client.
        if (m_chain.empty() || keys.empty()) {
            throw Tls_manager_exception(nx::tls_manager::Tls_error_code::no_certs_for_cert_set);
        }
        // ordered_chain() puts the leaf first when it finds one, so the front certificate supplies
        // the public half for the token key.
        std::unique_ptr<Botan::Public_Key> public_key(m_chain.front().load_subject_public_key());
        const auto* ecdsa = dynamic_cast<const Botan::ECDSA_PublicKey*>(public_key.get());
        // The token key class handles ECDSA only; a certificate with, say, an RSA key is reported
        // like a set without certificates.
        if (ecdsa == nullptr) {
            throw Tls_manager_exception(nx::tls_manager::Tls_error_code::no_certs_for_cert_set);
        }
        m_key = std::make_unique<Token_ecdsa_key>(*ecdsa, m_session, keys.front());
    }

    std::vector<Botan::Certificate_Store*> trusted_certificate_authorities(const std::string& type,
                                                                           const std::string&) override
    {
        // Anchors are given out only for verifying a server. The returned pointer refers to a
        // member, so it is valid only as long as this manager.
        if (type == "tls-client") {
            return {&m_anchors};
        }
        return {};
    }

    std::vector<Botan::X509_Certificate> cert_chain(const std::vector<std::string>& key_types, const std::string&,
                                                    const std::string&) override
    {
        // An empty chain means no client certificate. That is the answer without a key, or when
        // the peer's accepted key types do not include the algorithm of ours.
        if (!m_key || std::find(key_types.begin(), key_types.end(), m_key->algo_name()) == key_types.end()) {
            return {};
        }
        return m_chain;
    }

    Botan::Private_Key* private_key_for(const Botan::X509_Certificate&, const std::string&, const std::string&) override
    {
        // The manager keeps ownership; the caller must not delete the pointer. It is null when no
        // certificate set was named.
        return m_key.get();
    }

    void release() noexcept { m_session.reset(); }

private:
    std::string m_store_id;
    std::string m_cert_set_id;
    // Declared before m_key, so on destruction the key goes first and the session after it.
    std::shared_ptr<nx::pkcs11::Session> m_session;
    Botan::Certificate_Store_In_Memory m_anchors;
    std::vector<Botan::X509_Certificate> m_chain;
    std::unique_ptr<Token_ecdsa_key> m_key;
    Instance_logger m_logger;
};

// Builds a manager and its release callback together. The concrete type is needed here because
// release() is not part of Botan's interface and cannot be reached through the returned base
// pointer.
template <typename Manager>
struct Manager_creator {
    template <typename... Arguments>
    static Manager_pair create(Arguments&&... arguments)
    {
        auto manager = std::make_unique<Manager>(std::forward<Arguments>(arguments)...);
        // Taken before the move below, which leaves `manager` null. Moving the unique_ptr does not
        // move the object, so the address stays valid for as long as the pair's first member
        // lives.
        Manager* raw = manager.get();
        return {std::move(manager), [raw] { raw->release(); }};
    }
};

} // namespace

std::vector<Botan::X509_Certificate> ordered_chain(std::vector<Botan::X509_Certificate> stored)
{
    const std::size_t count = stored.size();
    if (count < 2) {
        return stored;
    }
    // Each certificate's issuer within the set (the last match in stored
    // order), and whether it issues any, itself included: a self-signed
    // root is its own issuer and so never the leaf.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // Links are made by comparing names only; no signature is checked. For the stored order
    // intermediate, client, root the loops give issuer = {2, 0, 2} and issuing = {true, false,
    // true}.
    std::vector<std::size_t> issuer(count, none);
    std::vector<bool> issuing(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            if (stored[i].issuer_dn() == stored[j].subject_dn()) {
                issuer[i] = j;
                issuing[j] = true;
            }
        }
    }
    // In the example above index 0 is an issuer, so the search stops at 1, the client.
    std::size_t leaf = 0;
    while (leaf < count && issuing[leaf]) {
        ++leaf;
    }
    // Happens when every certificate issues one of the set, for instance two self-signed roots.
    if (leaf == count) {
        return stored;
    }
    // From the leaf up its issuers; a self-signed certificate ends the
    // path, and so does one already on it (cross-signed pairs name each
    // other). What is not on the path is not sent.
    std::vector<bool> taken(count, false);
    std::vector<Botan::X509_Certificate> chain;
    // The example walks 1, 0, 2 and stops because the root is its own issuer. With Cross A,
    // Crossed, Cross B the issuers are {2, 0, 0}: the walk goes 1, 0, 2 and ends as 0 is already
    // taken. Without `taken` it would never end.
    for (std::size_t at = leaf; at != none && !taken[at]; at = issuer[at] == at ? none : issuer[at]) {
        taken[at] = true;
        chain.push_back(stored[at]);
    }
    return chain;
}

std::vector<std::uint8_t> psk_key_reference(std::uint16_t key_id)
{
    // Key id 7 gives 01 07 00 00 00, and 0x0102 gives 01 02 01 00 00. The last two bytes are
    // always zero because the id has only 16 bits.
    return {0x01, static_cast<std::uint8_t>(key_id & 0xFF), static_cast<std::uint8_t>(key_id >> 8), 0, 0};
}

// The secret is 32 random bytes drawn once per factory, so cookies made under one factory's secret
// do not match another's.
Credentials_factory::Credentials_factory(std::string user_pin_file)
    : m_user_pin_file(std::move(user_pin_file)), m_cookie_secret(Botan::system_rng(), 32)
{}

Manager_pair Credentials_factory::create_client_certs_credentials(std::unique_ptr<nx::pkcs11::Session> session,
                                                                  const nx::tls_manager::Cert_store_param* store,
                                                                  std::uint16_t instance) const
{
    // `store` is dereferenced and `session` is used for the login at once, so neither may be null.
    // Errors from the token or the store surface here, as the constructor does all the loading.
    return Manager_creator<Cert_credential_manager>::create(std::move(session), *store, m_user_pin_file, instance);
}

Manager_pair Credentials_factory::create_verifiable_client_psk_credentials(
    const Tee_session_factory_base& tee, const Security_configuration_base& configuration, Domain server_domain,
    Domain client_domain, std::uint16_t instance) const
{
    // Copied out first, because client_domain is moved from in the same call below. Note the
    // swapped order: this method takes the server's domain first, the manager the client's.
    const std::string identity = client_domain.get_value();
    return Manager_creator<Domain_verifier_credentials_manager>::create(
        tee, m_user_pin_file, configuration, identity, false, instance, m_cookie_secret, std::move(client_domain),
        std::move(server_domain));
}

Manager_pair Credentials_factory::create_verifiable_server_psk_credentials(
    const Tee_session_factory_base& tee, const Security_configuration_base& configuration, Domain server_domain,
    Domain client_domain, std::uint16_t instance) const
{
    // The server announces its own domain as the hint; the client's identity stays unknown until
    // psk() delivers it.
    const std::string hint = server_domain.get_value();
    return Manager_creator<Domain_verifier_credentials_manager>::create(tee, m_user_pin_file, configuration, hint,
                                                                        true, instance, m_cookie_secret,
                                                                        std::move(client_domain),
                                                                        std::move(server_domain));
}

Manager_pair Credentials_factory::create_client_psk_credentials(const Tee_session_factory_base& tee,
                                                                const Security_configuration_base& configuration,
                                                                Domain local_domain, std::uint16_t instance) const
{
    // No expected peer is passed, so whichever server hint arrives is accepted as long as the
    // configuration has a key for the pair.
    return Manager_creator<Config_based_psk_credentials_manager>::create(
        tee, m_user_pin_file, configuration, local_domain.get_value(), false, instance, m_cookie_secret);
}

Manager_pair Credentials_factory::create_server_psk_credentials(const Tee_session_factory_base& tee,
                                                                const Security_configuration_base& configuration,
                                                                Domain local_domain, std::uint16_t instance) const
{
    // `true` stores the local domain as the hint, which makes it the second name of the key
    // lookup.
    return Manager_creator<Config_based_psk_credentials_manager>::create(
        tee, m_user_pin_file, configuration, local_domain.get_value(), true, instance, m_cookie_secret);
}

} // namespace nx::tls_manager_botan
