/*
 * Builds the Botan policies that decide what a channel may negotiate. A shared base fixes the
 * protocol versions, refuses renegotiation and holds the suite list; one derived policy serves a
 * single PSK suite, the other works out its algorithm lists from whatever certificate suites it
 * was given. The factory hands them out as plain Botan policies, so the shutdown flag, which Botan
 * does not know, is read back later by casting to the shared base.
 */
#include "policies.h"

#include <algorithm>

#include <botan/tls_ciphersuite.h>

namespace nx::tls_manager_botan {
namespace {

using nx::tls_manager::Cipher_suite_id;

// Holds the answers that do not depend on how the peers authenticate. Derived policies add the
// algorithm lists, which have to agree with the suites stored here, or a listed suite would have a
// part that the policy itself refuses.
class Common_policy : public Botan::TLS::Policy {
public:
    Common_policy(std::vector<std::uint16_t> suites, bool graceful_shutdown)
        : m_suites(std::move(suites)), m_graceful_shutdown(graceful_shutdown)
    {}

    bool allow_insecure_renegotiation() const override { return false; }
    // The credentials give their token session back once the session is
    // active, so a second handshake on the same channel could not get its
    // keys; neither side may start one.
    bool allow_server_initiated_renegotiation() const override { return false; }
    bool allow_client_initiated_renegotiation() const override { return false; }
    bool allow_tls10() const override { return false; }
    bool allow_tls11() const override { return false; }
    bool allow_tls12() const override { return true; }
    bool allow_dtls10() const override { return false; }
    bool allow_dtls12() const override { return true; }
    bool hide_unknown_users() const override { return true; }
    // Compares IANA codes only, so a suite is accepted exactly when it is in the configured list,
    // whatever its algorithms are.
    bool acceptable_ciphersuite(const Botan::TLS::Ciphersuite& suite) const override
    {
        return std::find(m_suites.begin(), m_suites.end(), suite.ciphersuite_code()) != m_suites.end();
    }
    // As server, the order of the configured suites decides, not the order in the client's offer.
    bool server_uses_own_ciphersuite_preferences() const override { return true; }
    // Matters for CBC suites with a separate MAC, such as 0x00AE; AEAD suites have no separate MAC
    // to reorder.
    bool negotiate_encrypt_then_mac() const override { return true; }
    // Ignores the version argument: TLS 1.2 and DTLS 1.2 offer the same suites in the same order.
    std::vector<std::uint16_t> ciphersuite_list(Botan::TLS::Protocol_Version, bool) const override { return m_suites; }
    // Milliseconds: the upper bound for the growing DTLS retransmission delay.
    std::size_t dtls_maximum_timeout() const override { return 16000; }
    // No tickets: sessions are never resumed.
    std::uint32_t session_ticket_lifetime() const override { return 0; }

    bool graceful_shutdown() const { return m_graceful_shutdown; }

protected:
    const std::vector<std::uint16_t>& suites() const { return m_suites; }

private:
    std::vector<std::uint16_t> m_suites;
    bool m_graceful_shutdown;
};

class Psk_policy : public Common_policy {
public:
    Psk_policy(std::uint16_t suite, bool graceful_shutdown, std::vector<std::string> ciphers,
               std::vector<std::string> macs)
        : Common_policy({suite}, graceful_shutdown), m_ciphers(std::move(ciphers)), m_macs(std::move(macs))
    {}
    std::vector<std::string> allowed_ciphers() const override { return m_ciphers; }
    // Both PSK suites in use are SHA-256 suites, so this need not be a parameter as the ciphers
    // and MACs are.
    std::vector<std::string> allowed_signature_hashes() const override { return {"SHA-256"}; }
    std::vector<std::string> allowed_macs() const override { return m_macs; }
    std::vector<std::string> allowed_key_exchange_methods() const override { return {"PSK"}; }
    // Botan's name for suites without a signature: the shared key itself authenticates the peers.
    std::vector<std::string> allowed_signature_methods() const override { return {"IMPLICIT"}; }

private:
    std::vector<std::string> m_ciphers;
    std::vector<std::string> m_macs;
};

class Certificate_policy final : public Common_policy {
public:
    Certificate_policy(std::vector<std::uint16_t> suites, bool revocation_check, bool graceful_shutdown)
        : Common_policy(std::move(suites), graceful_shutdown), m_revocation_check(revocation_check)
    {}

    std::vector<std::string> allowed_ciphers() const override
    {
        // Each algorithm list is read from Botan's own description of the suites, so it uses
        // Botan's spelling and follows the configured list without a second table.
        return names([](const Botan::TLS::Ciphersuite& suite) { return suite.cipher_algo(); });
    }
    std::vector<std::string> allowed_signature_hashes() const override
    {
        return names([](const Botan::TLS::Ciphersuite& suite) { return suite.prf_algo(); });
    }
    std::vector<std::string> allowed_macs() const override
    {
        return names([](const Botan::TLS::Ciphersuite& suite) { return suite.mac_algo(); });
    }
    std::vector<std::string> allowed_key_exchange_methods() const override
    {
        return names([](const Botan::TLS::Ciphersuite& suite) { return suite.kex_algo(); });
    }
    std::vector<std::string> allowed_signature_methods() const override
    {
        return names([](const Botan::TLS::Ciphersuite& suite) { return suite.sig_algo(); });
    }
    // Keys below 110 bits of strength (RSA under 2048 bits, SHA-1) are no
    // longer acceptable for a chain that authenticates a peer.
    std::size_t minimum_signature_strength() const override { return 110; }
    // One flag drives both answers: asking for the stapled certificate status and insisting on
    // revocation information for the chain.
    bool require_cert_revocation_info() const override { return m_revocation_check; }
    bool support_cert_status_message() const override { return m_revocation_check; }

private:
    // Applies one getter to every configured suite. The result has one entry per suite in list
    // order, with repeats kept: 0xC02B and 0xC02F give the signature methods ECDSA, RSA but the
    // cipher AES-128/GCM twice. An empty suite list gives an empty result.
    template <typename Name>
    std::vector<std::string> names(Name name) const
    {
        std::vector<std::string> result;
        for (std::uint16_t code : suites()) {
            result.push_back(name(Botan::TLS::Ciphersuite::by_id(code)));
        }
        return result;
    }

    bool m_revocation_check;
};

} // namespace

// An explicit table, because the IANA codes do not follow from the enum values. A value cast from
// outside the enum reaches the default branch and gives nullopt instead of a made-up code.
std::optional<std::uint16_t> cipher_suite_code(Cipher_suite_id id)
{
    switch (id) {
    case Cipher_suite_id::DHE_RSA_AES128_SHA256:
        return 0x0067;
    case Cipher_suite_id::DHE_RSA_AES256_SHA256:
        return 0x006B;
    case Cipher_suite_id::DHE_RSA_AES128_GCM_SHA256:
        return 0x009E;
    case Cipher_suite_id::ECDHE_RSA_AES128_GCM_SHA256:
        return 0xC02F;
    case Cipher_suite_id::ECDHE_ECDSA_AES128_GCM_SHA256:
        return 0xC02B;
    case Cipher_suite_id::ECDHE_RSA_AES128_SHA256:
        return 0xC027;
    case Cipher_suite_id::ECDHE_ECDSA_AES128_SHA256:
        return 0xC023;
    case Cipher_suite_id::ECDHE_RSA_CHACHA20_POLY1305:
        return 0xCCA8;
    case Cipher_suite_id::ECDHE_ECDSA_CHACHA20_POLY1305:
        return 0xCCA9;
    default:
        return std::nullopt;
    }
}

std::unique_ptr<Botan::TLS::Policy> Policy_factory::create_policy(Security_level level, bool graceful_shutdown) const
{
    switch (level) {
    case Security_level::confidential:
        // GCM authenticates by itself, so Botan reports the MAC of this suite as AEAD; the two
        // strings must stay paired with the suite constant.
        return std::make_unique<Psk_policy>(confidential_suite, graceful_shutdown,
                                            std::vector<std::string>{"AES-128/GCM"}, std::vector<std::string>{"AEAD"});
    case Security_level::authentic:
        return std::make_unique<Psk_policy>(authentic_suite, graceful_shutdown, std::vector<std::string>{"AES-128"},
                                            std::vector<std::string>{"SHA-256"});
    default:
        // Levels other than the two above, such as none and unknown, get no policy; the caller has
        // to test the pointer before using it.
        return nullptr;
    }
}

std::unique_ptr<Botan::TLS::Policy> Policy_factory::create_policy(const std::vector<std::uint16_t>& suites,
                                                                  bool revocation_check, bool graceful_shutdown) const
{
    // The policy keeps its own copy of the suites. An empty list is accepted and gives a policy
    // that offers and admits no suite.
    return std::make_unique<Certificate_policy>(suites, revocation_check, graceful_shutdown);
}

bool graceful_shutdown_support(const Botan::TLS::Policy& policy)
{
    // The pointer form of the cast yields null for a policy of another class, which then reads as
    // no graceful shutdown, instead of throwing.
    const auto* common = dynamic_cast<const Common_policy*>(&policy);
    return common != nullptr && common->graceful_shutdown();
}

} // namespace nx::tls_manager_botan
