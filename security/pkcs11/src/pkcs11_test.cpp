#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "nx/pkcs11/pkcs11.h"
#include "nx/testing/fresh_process.h"
#include "nx/token/standin.h"

namespace {

using nx::pkcs11::Error;
using nx::pkcs11::Module;
using nx::pkcs11::Session;
using nx::token::Standin;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> pin_of(const Standin& token)
{
    auto pin = bytes(token.pin());
    pin.push_back(0);
    return pin;
}

// Tests that change the fault switch put it back.
struct Fault {
    explicit Fault(const char* name) { ::setenv("NX_TOKEN_FAULT", name, 1); }
    ~Fault() { ::unsetenv("NX_TOKEN_FAULT"); }
};

TEST(Pkcs11_module, users_of_one_provider_share_one_initialisation_until_the_last_goes)
{
    Standin token;
    auto first = Module::acquire(Standin::module_path());
    auto second = Module::acquire(Standin::module_path());
    EXPECT_EQ(first, second);

    // The same provider made visible to the whole process is found without a
    // path and is still the same module.
    void* global = ::dlopen(Standin::module_path().c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(Module::acquire(""), first);

    CK_FUNCTION_LIST* functions = first->functions();
    first.reset();
    second.reset();
    // Finalised: the provider refuses calls until someone initialises it again.
    CK_ULONG count = 0;
    EXPECT_EQ(functions->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    auto again = Module::acquire(Standin::module_path());
    EXPECT_FALSE(again->tokens().empty());
    ::dlclose(global);
}

// Run by the test below in a process of its own: once a test has made a
// provider visible to the whole process, it stays loaded.
TEST(Pkcs11_fresh_process, DISABLED_an_empty_path_needs_a_provider_in_the_process)
{
    EXPECT_THROW(
        {
            try {
                Module::acquire("");
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), "No PKCS #11 provider loaded in the process");
                throw;
            }
        },
        Error);
}

TEST(Pkcs11_module, load_failures_name_their_cause)
{
    const auto fresh =
        nx::testing::start_test_case("Pkcs11_fresh_process.DISABLED_an_empty_path_needs_a_provider_in_the_process");
    ASSERT_TRUE(fresh->wait_for_exit());
    EXPECT_TRUE(fresh->exited_with(0)) << fresh->output();
    EXPECT_NE(fresh->output().find("[  PASSED  ] 1 test"), std::string::npos) << fresh->output();

    EXPECT_THROW(Module::acquire("/nonexistent/libp11.so"), Error);
    EXPECT_THROW(Module::acquire("libc.so.6"), Error);

    Standin token;
    Fault fault("initialize");
    try {
        Module::acquire(Standin::module_path());
        FAIL() << "initialised";
    } catch (const Error& error) {
        EXPECT_EQ(error.rv(), CKR_DEVICE_ERROR);
        EXPECT_STREQ(error.what(), "C_Initialize failed: CKR_DEVICE_ERROR");
    }
}

TEST(Pkcs11_module, selects_the_first_initialised_token_or_the_one_with_the_label)
{
    Standin token("first");
    token.add_token("second");
    auto module = Module::acquire(Standin::module_path());
    const auto tokens = module->tokens();
    // SoftHSM always lists one blank token beside the initialised ones.
    ASSERT_EQ(tokens.size(), 3U);
    const auto slot_of = [&](const std::string& label) {
        for (const auto& info : tokens) {
            if (info.initialised && info.label == label) {
                return info.slot;
            }
        }
        return CK_SLOT_ID(-1);
    };
    EXPECT_EQ(nx::pkcs11::select_token(*module, "second"), slot_of("second"));
    EXPECT_EQ(nx::pkcs11::select_token(*module, "missing"), std::nullopt);
    const auto any = nx::pkcs11::select_token(*module, "");
    ASSERT_TRUE(any.has_value());
    EXPECT_TRUE(*any == slot_of("first") || *any == slot_of("second"));

    Fault fault("no_token");
    EXPECT_TRUE(module->tokens().empty());
    EXPECT_EQ(nx::pkcs11::select_token(*module, ""), std::nullopt);
}

TEST(Pkcs11_session, reads_a_key_by_its_reference_only_after_logging_in_with_the_nine_byte_pin)
{
    Standin token;
    token.add_psk(0x0107, "00112233445566778899aabbccddeeff");
    auto module = Module::acquire(Standin::module_path());
    const auto slot = nx::pkcs11::select_token(*module, "");
    ASSERT_TRUE(slot.has_value());
    Session session(module, *slot);
    module.reset(); // the session keeps the provider initialised

    CK_BYTE reference[5] = {0x01, 0x07, 0x01, 0x00, 0x00};
    CK_ATTRIBUTE by_id[] = {{CKA_ID, reference, sizeof reference}};
    // The key is private: without the PIN it is not there.
    EXPECT_TRUE(session.find(by_id).empty());

    // The digits alone are not the PIN; the digits with their zero byte are.
    try {
        session.login_user(bytes(token.pin()));
        FAIL() << "logged in without the zero byte";
    } catch (const Error& error) {
        EXPECT_EQ(error.rv(), CKR_PIN_INCORRECT);
    }
    session.login_user(pin_of(token));
    const auto found = session.find(by_id);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(session.attribute(found[0], CKA_VALUE),
              (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                                         0xdd, 0xee, 0xff}));
    EXPECT_EQ(session.attribute(found[0], CKA_MODULUS), std::nullopt);
    reference[1] = 0x08;
    EXPECT_TRUE(session.find(by_id).empty());
    // A second session of the process shares the login.
    Session other(Module::acquire(Standin::module_path()), *slot);
    EXPECT_NO_THROW(other.login_user(pin_of(token)));
}

TEST(Pkcs11_session, a_failed_open_leaves_the_module_usable)
{
    Standin token;
    auto module = Module::acquire(Standin::module_path());
    const auto slot = nx::pkcs11::select_token(*module, "");
    ASSERT_TRUE(slot.has_value());
    {
        Fault fault("open_session");
        EXPECT_THROW(Session(module, *slot), Error);
    }
    Session first(module, *slot);
    auto second = std::make_unique<Session>(module, *slot);
    EXPECT_NE(first.handle(), second->handle());
    second.reset();
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_ATTRIBUTE by_class[] = {{CKA_CLASS, &secret, sizeof secret}};
    EXPECT_NO_THROW(first.find(by_class));
}

} // namespace
