// The endpoint factory refuses a channel whose session manager, credentials
// or policy could not be made, each with its own exception.

#include "endpoint_factory.h"

#include <gtest/gtest.h>

#include <sstream>

#include "exceptions.h"
#include "nx/testing/log_capture.h"
#include "nx/token/standin.h"

namespace {

using namespace nx::tls_manager_botan;

struct Failing {
    bool session_manager = false;
    bool credentials = false;
    bool policy = false;
};

class Session_managers final : public Session_manager_factory_base {
public:
    explicit Session_managers(bool fail) : m_fail(fail) {}
    std::unique_ptr<Botan::TLS::Session_Manager_Noop> create() const override
    {
        return m_fail ? nullptr : Session_manager_factory().create();
    }

private:
    bool m_fail;
};

class Credentials final : public Credentials_factory_base {
public:
    explicit Credentials(bool fail) : m_fail(fail) {}
    Manager_pair create_verifiable_client_psk_credentials(const Tee_session_factory_base&,
                                                          const Security_configuration_base&, Domain, Domain,
                                                          std::uint16_t) const override
    {
        return made();
    }
    Manager_pair create_verifiable_server_psk_credentials(const Tee_session_factory_base&,
                                                          const Security_configuration_base&, Domain, Domain,
                                                          std::uint16_t) const override
    {
        return made();
    }
    Manager_pair create_client_psk_credentials(const Tee_session_factory_base&, const Security_configuration_base&,
                                               Domain, std::uint16_t) const override
    {
        return made();
    }
    Manager_pair create_server_psk_credentials(const Tee_session_factory_base&, const Security_configuration_base&,
                                               Domain, std::uint16_t) const override
    {
        return made();
    }
    Manager_pair create_client_certs_credentials(std::unique_ptr<nx::pkcs11::Session>,
                                                 const nx::tls_manager::Cert_store_param*,
                                                 std::uint16_t) const override
    {
        return made();
    }

private:
    Manager_pair made() const
    {
        return {m_fail ? nullptr : std::make_unique<Botan::Credentials_Manager>(), [] {}};
    }
    bool m_fail;
};

class Policies final : public Policy_factory_base {
public:
    explicit Policies(bool fail, std::vector<std::uint16_t>* asked = nullptr) : m_fail(fail), m_asked(asked) {}
    std::unique_ptr<Botan::TLS::Policy> create_policy(Security_level level, bool graceful) const override
    {
        return m_fail ? nullptr : Policy_factory().create_policy(level, graceful);
    }
    std::unique_ptr<Botan::TLS::Policy> create_policy(const std::vector<std::uint16_t>& suites, bool revocation,
                                                      bool graceful) const override
    {
        if (m_asked) {
            *m_asked = suites;
        }
        return m_fail ? nullptr : Policy_factory().create_policy(suites, revocation, graceful);
    }

private:
    bool m_fail;
    std::vector<std::uint16_t>* m_asked;
};

// No token here: a certificate client cannot get its session.
class No_token final : public Tee_session_factory_base {
public:
    std::unique_ptr<nx::pkcs11::Session> create_session() const override { return nullptr; }
};

std::unique_ptr<Endpoint_factory> factory(Failing failing)
{
    std::istringstream configuration(R"({"PortToSecurityLevelMapping": [], "DomainCombinationToKeyNameMapping": [],
                                         "IpMaskToDomainMapping": []})");
    return std::make_unique<Endpoint_factory>(
        std::make_unique<Security_configuration>(configuration), std::make_unique<Credentials>(failing.credentials),
        std::make_unique<Policies>(failing.policy), std::make_unique<Session_managers>(failing.session_manager),
        std::make_unique<No_token>(), std::make_unique<Tls_channel_factory>(), std::make_unique<Callbacks_factory>());
}

std::string failure_of(Endpoint_factory& endpoints, bool client)
{
    try {
        if (client) {
            endpoints.create_client("cam.zone1", nx::tls_manager::Security_level::confidential, false, 1)->destruct();
        } else {
            endpoints.create_server("gw.zone1", nx::tls_manager::Security_level::authentic, true, 1)->destruct();
        }
    } catch (const Tls_manager_exception& error) {
        return error.what();
    }
    return "";
}

TEST(Endpoint_factory, a_part_that_cannot_be_made_fails_the_channel_with_its_own_exception)
{
    const struct {
        Failing failing;
        const char* text;
    } cases[] = {
        {{true, false, false}, "Cannot create session manager"},
        {{false, true, false}, "Cannot create credentials manager"},
        {{false, false, true}, "Invalid Botan policy"},
    };
    for (const auto& c : cases) {
        auto endpoints = factory(c.failing);
        EXPECT_EQ(failure_of(*endpoints, true), c.text);
        EXPECT_EQ(failure_of(*endpoints, false), c.text);
    }
    // With every part there, the channel is made.
    auto endpoints = factory({});
    EXPECT_EQ(failure_of(*endpoints, true), "");

    // A certificate client needs a session manager first, then a token session.
    const nx::tls_manager::Cert_store_param store{};
    const nx::tls_manager::Cert_config config{};
    try {
        factory({true, false, false})->create_client("host", &store, &config, false, 1)->destruct();
        ADD_FAILURE() << "made without a session manager";
    } catch (const Session_manager_exception&) {
    }
    try {
        endpoints->create_client("host", &store, &config, false, 1)->destruct();
        ADD_FAILURE() << "made without a token session";
    } catch (const Tls_manager_exception& error) {
        EXPECT_STREQ(error.what(), "Cannot create OP-TEE session");
    }
}

// The certificate client's own checks, on a real token session: the codes
// the requested suites map to, and a suite it does not know.
TEST(Endpoint_factory, a_certificate_client_maps_its_suites_in_order_and_refuses_an_unknown_one)
{
    nx::token::Standin token;
    std::vector<std::uint16_t> asked;
    std::istringstream configuration(R"({"PortToSecurityLevelMapping": [], "DomainCombinationToKeyNameMapping": [],
                                         "IpMaskToDomainMapping": []})");
    Endpoint_factory endpoints(std::make_unique<Security_configuration>(configuration),
                               std::make_unique<Credentials>(false), std::make_unique<Policies>(false, &asked),
                               std::make_unique<Session_managers>(false),
                               std::make_unique<Tee_session_factory>(Token_settings{nx::token::Standin::module_path()}),
                               std::make_unique<Tls_channel_factory>(), std::make_unique<Callbacks_factory>());
    const nx::tls_manager::Cert_store_param store{};
    using nx::tls_manager::Cipher_suite_id;
    const struct {
        std::vector<Cipher_suite_id> suites;
        std::vector<std::uint16_t> codes;
        const char* logged; // empty: refused
    } cases[] = {
        {{Cipher_suite_id::ECDHE_ECDSA_CHACHA20_POLY1305, Cipher_suite_id::DHE_RSA_AES128_SHA256},
         {0xCCA9, 0x0067},
         "Cipher suites: ECDHE_ECDSA_CHACHA20_POLY1305, DHE_RSA_AES128_SHA256"},
        {{}, {}, "Cipher suites: "},
        {{Cipher_suite_id::DHE_RSA_AES128_SHA256, static_cast<Cipher_suite_id>(9)}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        nx::tls_manager::Cert_config config{};
        std::copy(c.suites.begin(), c.suites.end(), config.cipher_suites);
        config.cipher_suite_count = static_cast<std::int32_t>(c.suites.size());
        asked = {0xFFFF};
        nx::testing::Log_capture log;
        if (*c.logged == '\0') {
            try {
                endpoints.create_client("host", &store, &config, false, 1)->destruct();
                ADD_FAILURE() << "made with an unknown suite";
            } catch (const Tls_manager_exception& error) {
                EXPECT_STREQ(error.what(), "Not supported ciphersuite");
            }
            EXPECT_EQ(asked, std::vector<std::uint16_t>{0xFFFF}); // no policy asked for
            continue;
        }
        endpoints.create_client("host", &store, &config, false, 1)->destruct();
        EXPECT_EQ(asked, c.codes);
        const auto lines = log.containing("Cipher suites: ");
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_TRUE(lines[0].text.ends_with(std::string("| ") + c.logged)) << lines[0].text;
        EXPECT_TRUE(log.contains_text("Pinning hash size: 0"));
    }
}

TEST(Tee_session_factory, gives_each_caller_a_session_of_its_own_on_the_one_token)
{
    nx::token::Standin token;
    const Token_settings settings{nx::token::Standin::module_path()};
    const Tee_session_factory tee(settings);
    auto first = tee.create_session();
    auto second = tee.create_session();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->handle(), second->handle());
    first.reset();
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secret, sizeof secret}};
    EXPECT_NO_THROW(second->find(templ));

    // Without a token the factory fails once its module is up.
    nx::testing::Log_capture log;
    ::setenv("NX_TOKEN_FAULT", "no_token", 1);
    EXPECT_THROW(Tee_session_factory{settings}, Tls_manager_exception);
    ::unsetenv("NX_TOKEN_FAULT");
    const auto texts = log.texts();
    const auto created = std::find(texts.begin(), texts.end(), "Tee_session_factory created");
    ASSERT_NE(created, texts.end());
    EXPECT_NE(std::find(created, texts.end(), "No slots available in OP-TEE"), texts.end());
}

} // namespace
