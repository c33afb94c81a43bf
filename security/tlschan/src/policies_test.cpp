/*
 * Pins down what the policies answer, how enum values map to text and back, and what the
 * exceptions report. The policy tests go through the factory and the Botan base class, as a
 * channel would, and use Botan's suite table to confirm that the algorithm names match the suites.
 * Values cast from outside an enum check the fallback branches of the helpers, the suite table and
 * the exceptions.
 */
#include <gtest/gtest.h>

#include <botan/tls_ciphersuite.h>

#include "exceptions.h"
#include "helpers.h"
#include "policies.h"

namespace {

using namespace nx::tls_manager_botan;
using Botan::TLS::Protocol_Version;

// Runs both PSK levels with both shutdown settings, so a flag that was dropped or fixed to one
// value would fail in one of the two passes.
TEST(Policy_factory, gives_each_level_its_one_suite_and_tls_1_2_only)
{
    const Policy_factory factory;
    // The codes are written out instead of using the header's constants, so changing a constant by
    // mistake makes this test fail.
    const struct {
        Security_level level;
        std::uint16_t suite;
    } levels[] = {{Security_level::confidential, 0x00A8}, {Security_level::authentic, 0x00AE}};
    for (const bool graceful : {false, true}) {
        for (const auto& [level, suite] : levels) {
            const auto policy = factory.create_policy(level, graceful);
            // Stops here on a null policy, since everything below dereferences it.
            ASSERT_TRUE(policy);
            EXPECT_EQ(policy->ciphersuite_list(Protocol_Version::TLS_V12, false), std::vector<std::uint16_t>{suite});
            // The library knows the suite and the policy admits every part of it.
            const auto known = Botan::TLS::Ciphersuite::by_id(suite);
            // A code that Botan was built without gives an invalid suite, whose algorithm names
            // would make the checks below meaningless.
            ASSERT_TRUE(known.valid());
            EXPECT_TRUE(policy->acceptable_ciphersuite(known));
            const auto ciphers = policy->allowed_ciphers();
            // Searches for Botan's own spelling of the cipher. A policy string that differs from
            // it, say AES-128 where the suite reports AES-128/GCM, would fail here.
            EXPECT_NE(std::find(ciphers.begin(), ciphers.end(), known.cipher_algo()), ciphers.end());
            const auto macs = policy->allowed_macs();
            EXPECT_NE(std::find(macs.begin(), macs.end(), known.mac_algo()), macs.end());
            EXPECT_EQ(policy->allowed_key_exchange_methods(), std::vector<std::string>{"PSK"});
            EXPECT_EQ(policy->allowed_signature_hashes(), std::vector<std::string>{"SHA-256"});
            EXPECT_TRUE(policy->hide_unknown_users());
            EXPECT_TRUE(policy->allow_tls12());
            EXPECT_TRUE(policy->allow_dtls12());
            // Fails if even one of the older protocol versions is allowed.
            EXPECT_FALSE(policy->allow_tls10() || policy->allow_tls11() || policy->allow_dtls10());
            EXPECT_FALSE(policy->allow_server_initiated_renegotiation());
            EXPECT_FALSE(policy->allow_client_initiated_renegotiation());
            EXPECT_EQ(policy->dtls_maximum_timeout(), 16000U);
            // The policy is held as a Botan base pointer here, so this also proves that the flag
            // can be recovered through the cast.
            EXPECT_EQ(graceful_shutdown_support(*policy), graceful);
        }
        // Levels without TLS have to give a null pointer, not an empty policy, whichever shutdown
        // setting is passed.
        EXPECT_FALSE(factory.create_policy(Security_level::none, graceful));
        EXPECT_FALSE(factory.create_policy(Security_level::unknown, graceful));
    }
}

TEST(Policy_factory, builds_certificate_policies_from_the_requested_suites)
{
    const Policy_factory factory;
    // One ECDSA suite and one RSA suite with the same cipher, so the lists below show both
    // differing and repeated entries.
    const auto policy = factory.create_policy({0xC02B, 0xC02F}, true, false);
    // Asks with DTLS and the second argument true, unlike the PSK test, as neither argument may
    // change the list.
    EXPECT_EQ(policy->ciphersuite_list(Protocol_Version::DTLS_V12, true), (std::vector<std::uint16_t>{0xC02B, 0xC02F}));
    EXPECT_TRUE(policy->acceptable_ciphersuite(Botan::TLS::Ciphersuite::by_id(0xC02F)));
    // 0x009E is a suite the table knows but this policy was not given; being known is not enough
    // to be accepted.
    EXPECT_FALSE(policy->acceptable_ciphersuite(Botan::TLS::Ciphersuite::by_id(0x009E)));
    // Two equal entries are expected: the lists hold one name per suite and are not reduced to
    // distinct names.
    EXPECT_EQ(policy->allowed_ciphers(), (std::vector<std::string>{"AES-128/GCM", "AES-128/GCM"}));
    EXPECT_EQ(policy->allowed_signature_methods(), (std::vector<std::string>{"ECDSA", "RSA"}));
    EXPECT_EQ(policy->allowed_macs(), (std::vector<std::string>{"AEAD", "AEAD"}));
    EXPECT_EQ(policy->allowed_key_exchange_methods(), (std::vector<std::string>{"ECDH", "ECDH"}));
    EXPECT_EQ(policy->allowed_signature_hashes(), (std::vector<std::string>{"SHA-256", "SHA-256"}));
    EXPECT_TRUE(policy->hide_unknown_users());
    // Revocation was requested with the second factory argument, and both answers that depend on
    // it have to follow.
    EXPECT_TRUE(policy->require_cert_revocation_info());
    EXPECT_TRUE(policy->support_cert_status_message());
    EXPECT_EQ(policy->minimum_signature_strength(), 110U);
    EXPECT_FALSE(graceful_shutdown_support(*policy));

    // No suites is a valid request: the result is a usable object with an empty list, not a null
    // pointer. The two flags are swapped against the policy above, so mixing them up in the
    // factory would show.
    const auto empty = factory.create_policy({}, false, true);
    EXPECT_TRUE(empty->ciphersuite_list(Protocol_Version::TLS_V12, false).empty());
    EXPECT_FALSE(empty->require_cert_revocation_info());
    EXPECT_TRUE(graceful_shutdown_support(*empty));
}

TEST(Helpers, name_every_value_and_unknown_ones)
{
    using nx::tls_manager::Cipher_suite_id;
    using nx::tls_manager::Policy;
    using nx::tls_manager::State;
    // The cast value 5 is none of the named states and has to give the fallback text.
    for (const auto& [state, text] : std::vector<std::pair<State, std::string>>{{State::closed, "closed"},
                                                                              {State::tls_not_active, "tls_not_active"},
                                                                              {State::tls_active, "tls_active"},
                                                                              {State::tls_setup, "tls_setup"},
                                                                              {State::tls_shutdown, "tls_shutdown"},
                                                                              {static_cast<State>(5), "unknown"}}) {
        EXPECT_EQ(helpers::to_string(state), text);
    }
    for (const auto& [policy, text] : std::vector<std::pair<Policy, std::string>>{
             {Policy::tls_mandatory, "tls_mandatory"}, {Policy::optional, "optional"}, {Policy::no_tls, "no_tls"}}) {
        EXPECT_EQ(helpers::to_string(policy), text);
    }
    for (const auto& [level, text] : std::vector<std::pair<Security_level, std::string>>{
             {Security_level::confidential, "confidential"},
             {Security_level::authentic, "authentic"},
             {Security_level::none, "none"},
             {Security_level::unknown, "unknown"}}) {
        EXPECT_EQ(helpers::to_string(level), text);
        // The word for the unknown level is tested further down, together with other words that
        // name no level.
        if (level != Security_level::unknown) {
            EXPECT_EQ(helpers::get_seclevel_from_string(text), level);
        }
    }
    // An unknown level maps to a policy value that has no name of its own, so it is checked
    // through its text.
    EXPECT_EQ(helpers::to_string(helpers::get_policy_from_seclevel(Security_level::unknown)), "unknown");
    EXPECT_EQ(helpers::get_policy_from_seclevel(Security_level::authentic), Policy::tls_mandatory);
    EXPECT_EQ(helpers::get_policy_from_seclevel(Security_level::none), Policy::no_tls);
    EXPECT_EQ(helpers::to_string(Cipher_suite_id::ECDHE_ECDSA_CHACHA20_POLY1305), "ECDHE_ECDSA_CHACHA20_POLY1305");
    EXPECT_EQ(helpers::to_string(static_cast<Cipher_suite_id>(9)), "unknown");
    EXPECT_EQ(cipher_suite_code(Cipher_suite_id::ECDHE_ECDSA_CHACHA20_POLY1305), 0xCCA9);
    EXPECT_EQ(cipher_suite_code(Cipher_suite_id::DHE_RSA_AES128_SHA256), 0x0067);
    // The same out-of-range id that has no text must also have no code; a default code here would
    // select a suite nobody asked for.
    EXPECT_EQ(cipher_suite_code(static_cast<Cipher_suite_id>(9)), std::nullopt);
    // Matching is case-sensitive and does not fall back to none: a misspelt or empty word stays
    // distinguishable from a deliberate choice of no TLS.
    for (const char* word : {"Confidential", "", "unknown"}) {
        EXPECT_EQ(helpers::get_seclevel_from_string(word), Security_level::unknown) << word;
    }
    EXPECT_EQ(helpers::get_seclevel_from_string("none"), Security_level::none);
    // Digits and dots pass through unchanged; only letters are folded.
    EXPECT_EQ(helpers::to_lower("Gw.ZONE1"), "gw.zone1");
}

TEST(Exceptions, read_as_their_codes_say)
{
    const Tls_manager_exception store(nx::tls_manager::Tls_error_code::cert_store_unavailable);
    EXPECT_STREQ(store.what(), "Cert store empty or not avaiable");
    EXPECT_EQ(store.get_error_code(), nx::tls_manager::Tls_error_code::cert_store_unavailable);
    // An unlisted code falls back to the general text, but the code itself has to survive so that
    // a caller can still see the 7.
    const Tls_manager_exception other(static_cast<nx::tls_manager::Tls_error_code>(7));
    EXPECT_STREQ(other.what(), "No error or unknown error appeared");
    EXPECT_EQ(static_cast<int>(other.get_error_code()), 7);
    EXPECT_STREQ(Security_configuration_exception(static_cast<Security_configuration_error>(9)).what(),
                 "Security configuration error: unknown error");
    EXPECT_STREQ(Botan_policy_exception().what(), "Invalid Botan policy");
    EXPECT_STREQ(Session_manager_exception().what(), "Cannot create session manager");
    EXPECT_STREQ(Credentials_manager_exception().what(), "Cannot create credentials manager");
    // This exception reports code 0, although its text names a specific failure.
    EXPECT_EQ(static_cast<int>(Credentials_manager_exception().get_error_code()), 0);
}

} // namespace
