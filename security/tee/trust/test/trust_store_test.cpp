// libteetrust against the TEE token stand-in (SoftHSM 2).

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "qzg/tee/client_cert_initializer.h"
#include "qzg/tee/trust_store_update.h"
#include "tee_token_fixture.h"

namespace {

using qzg::tee::MockTeeError;
using qzg::tee::TrustStoreUpdateAPI;
using nx::tee::testing::Tee_token;
using nx::tee::testing::Test_ca;
using Clock = std::chrono::steady_clock;

class Trust_stores : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_token = new Tee_token();
        s_one = new std::string(Test_ca::self_signed("Root One"));
        s_two = new std::string(Test_ca::self_signed("Root Two"));
    }
    static void TearDownTestSuite()
    {
        delete s_two;
        delete s_one;
        delete s_token;
    }
    void SetUp() override
    {
        clear_faults();
        s_token->wipe();
        api = TrustStoreUpdateAPI::get_instance();
    }
    void TearDown() override { clear_faults(); }
    static void clear_faults()
    {
        ::unsetenv("NX_TEE_TOKEN_DELAY_MS");
        ::unsetenv("NX_TEE_TOKEN_FAULT");
        ::unsetenv("NX_TOKEN_FAULT");
    }

    static Tee_token* s_token;
    static std::string* s_one;
    static std::string* s_two;
    std::shared_ptr<TrustStoreUpdateAPI> api;
};

Tee_token* Trust_stores::s_token = nullptr;
std::string* Trust_stores::s_one = nullptr;
std::string* Trust_stores::s_two = nullptr;

TEST_F(Trust_stores, bundle_round_trip_is_seen_by_the_client_certificate_library)
{
    nx::testing::Log_capture log;
    EXPECT_EQ(api->get_root_cert_bundle("OEM"), "");
    ASSERT_EQ(api->set_root_cert_bundle("OEM", *s_one + *s_two + "\n\n"), MockTeeError::OK);
    EXPECT_TRUE(log.contains_in("TSUA", ara::log::LogLevel::kDebug, "set_root_cert_bundle: <==, rv = 0"));
    EXPECT_TRUE(log.contains_in("TSUA", ara::log::LogLevel::kDebug, "set_bundle_thread: Certificates extracted: 2"));

    EXPECT_EQ(api->get_root_cert_bundle("OEM"), *s_one + *s_two);
    EXPECT_EQ(api->get_root_cert_bundle("OTHER"), "");
    EXPECT_EQ(qzg::tee::ClientCertInitializerAPI::get_instance()->get_root_cert_bundle("OEM"), *s_one + *s_two);
    EXPECT_EQ(qzg::tee::ClientCertInitializerAPI::get_instance()->get_root_cert_bundle("OTHER"), "");
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "ClientCertInitializer::get_root_cert_bundle :: "
                                                         "get_root_cert_bundle: Certificates found: 0"));

    ASSERT_EQ(api->set_root_cert_bundle("OEM", *s_two), MockTeeError::OK);
    EXPECT_EQ(api->get_root_cert_bundle("OEM"), *s_two);
}

TEST_F(Trust_stores, another_application_reads_the_group_with_the_client_certificate_library)
{
    ASSERT_EQ(api->set_root_cert_bundle("OEM", *s_one + *s_two), MockTeeError::OK);
    nx::testing::Child_process reader({TEETRUST_READER, TEE_TOKEN_MODULE, "OEM"});
    ASSERT_TRUE(reader.wait_for_exit());
    EXPECT_TRUE(reader.exited_with(0)) << reader.errors();
    EXPECT_EQ(reader.output(), *s_one + *s_two);
}

TEST_F(Trust_stores, der_bundles_and_empty_bundles)
{
    const auto pem_to_der = [](const std::string& pem) {
        auto certificate = Botan::X509_Certificate(std::vector<std::uint8_t>(pem.begin(), pem.end()));
        const auto der = certificate.BER_encode();
        return std::string(der.begin(), der.end());
    };
    ASSERT_EQ(api->set_root_cert_bundle("DER", pem_to_der(*s_one) + pem_to_der(*s_two)), MockTeeError::OK);
    EXPECT_EQ(api->get_root_cert_bundle("DER"), *s_one + *s_two);
    ASSERT_EQ(api->set_root_cert_bundle("DER", ""), MockTeeError::OK);
    EXPECT_EQ(api->get_root_cert_bundle("DER"), "");
}

TEST_F(Trust_stores, a_damaged_or_unterminated_certificate_stores_nothing)
{
    ASSERT_EQ(api->set_root_cert_bundle("OEM", *s_one), MockTeeError::OK);
    auto damaged = *s_two;
    damaged.replace(damaged.find('\n') + 10, 4, "!!!!");
    auto unterminated = *s_two;
    unterminated.resize(unterminated.find("-----END"));

    for (const auto& bundle : {*s_one + damaged + *s_one, *s_one + unterminated, *s_one + "garbage"}) {
        nx::testing::Log_capture log;
        EXPECT_EQ(api->set_root_cert_bundle("OEM", bundle), MockTeeError::CRYPTO_OP_ERROR);
        EXPECT_EQ(log.count("extractCertificates: Error on decoding certificate!"), 1u);
        EXPECT_TRUE(log.contains_in("TSUA", ara::log::LogLevel::kError,
                                    "set_bundle_thread: Failed to decode certificate bundle"));
        EXPECT_EQ(api->get_root_cert_bundle("OEM"), *s_one);
    }
}

TEST_F(Trust_stores, remove_takes_every_group_of_this_library)
{
    ASSERT_EQ(api->set_root_cert_bundle("A", *s_one), MockTeeError::OK);
    ASSERT_EQ(api->set_root_cert_bundle("B", *s_two), MockTeeError::OK);
    nx::testing::Log_capture log;
    EXPECT_EQ(api->remove_all_truststores(), MockTeeError::OK);
    EXPECT_TRUE(log.contains_in("TSUA", ara::log::LogLevel::kDebug, "remove_all_truststores: <==, rv = 0"));
    EXPECT_EQ(api->get_root_cert_bundle("A"), "");
    EXPECT_EQ(api->get_root_cert_bundle("B"), "");

    ASSERT_EQ(api->set_root_cert_bundle("A", *s_one), MockTeeError::OK);
    ::setenv("NX_TEE_TOKEN_FAULT", "destroy_object", 1);
    EXPECT_EQ(api->remove_all_truststores(), MockTeeError::CRYPTO_OP_ERROR);
    EXPECT_TRUE(log.contains_prefix(ara::log::LogLevel::kError, "remove_thread: Failed to remove trust stores: rv = " +
                                                                    std::to_string(CKR_DEVICE_ERROR)));
}

TEST_F(Trust_stores, a_slow_token_is_answered_at_the_time_out_and_its_change_still_lands)
{
    nx::testing::Log_capture log;
    // The token answers 3 s after the bound: a call returned at its bound
    // is told from one that waited for the token with room for loaded cores.
    ::setenv("NX_TEE_TOKEN_DELAY_MS", "5000", 1);
    const auto start = Clock::now();
    EXPECT_EQ(api->set_root_cert_bundle("LATE", *s_one), MockTeeError::CRYPTO_OP_ERROR);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));
    EXPECT_TRUE(
        log.contains_in("TSUA", ara::log::LogLevel::kError, "set_root_cert_bundle: Timeout error, exit <=="));

    const auto get_start = Clock::now();
    EXPECT_EQ(api->get_root_cert_bundle("LATE"), "");
    EXPECT_LT(Clock::now() - get_start, std::chrono::milliseconds(4500));
    ::unsetenv("NX_TEE_TOKEN_DELAY_MS");

    // Both late workers end first: under load the read behind them could
    // otherwise meet its own time-out.
    ASSERT_TRUE(log.wait_for("set_bundle_thread: <=="));
    ASSERT_TRUE(log.wait_for("get_bundle_thread: <=="));
    EXPECT_EQ(api->get_root_cert_bundle("LATE"), *s_one);
    ASSERT_TRUE(log.wait_for("get_bundle_thread: <==", 2));
}

// Calls of several threads behind a slow token: each waits for its turn and
// its work together at most its 2 s, not 2 s more for each call ahead of it.
TEST_F(Trust_stores, calls_queued_behind_a_slow_token_are_answered_within_their_own_time_out)
{
    nx::testing::Log_capture log;
    ::setenv("NX_TEE_TOKEN_DELAY_MS", "3000", 1);
    constexpr int callers = 3;
    std::vector<Clock::duration> waited(callers);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < callers; ++t) {
            threads.emplace_back([&, t] {
                const auto start = Clock::now();
                EXPECT_EQ(api->get_root_cert_bundle("QUEUED"), "");
                waited[static_cast<std::size_t>(t)] = Clock::now() - start;
            });
        }
    }
    ::unsetenv("NX_TEE_TOKEN_DELAY_MS");
    // 2 s each; one more bound for a call ahead would be 4 s.
    for (const auto& each : waited) {
        EXPECT_LT(each, std::chrono::milliseconds(3500));
    }
    EXPECT_EQ(log.count("get_root_cert_bundle: Timeout error, exit <=="), static_cast<std::size_t>(callers));
    // Every late worker (one, or two when a turn came just in time) ends
    // before the next case uses the token.
    ASSERT_GE(log.count("get_root_cert_bundle: ==>"), 1u);
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return log.count("get_bundle_thread: <==") >= log.count("get_root_cert_bundle: ==>"); }));
}

TEST_F(Trust_stores, no_token_and_a_worker_that_throws)
{
    ::setenv("NX_TOKEN_FAULT", "no_token", 1);
    EXPECT_EQ(api->get_root_cert_bundle("A"), "");
    EXPECT_EQ(api->set_root_cert_bundle("A", *s_one), MockTeeError::CRYPTO_OP_ERROR);
    EXPECT_EQ(api->remove_all_truststores(), MockTeeError::CRYPTO_OP_ERROR);
    ::unsetenv("NX_TOKEN_FAULT");

    // Writes need the user PIN; the worker's failure reaches the caller and
    // the next call goes ahead.
    nx::testing::Temp_dir pins("teetrust_pin_");
    const auto wrong = pins.write("pin", "87654321\n");
    ASSERT_EQ(::chmod(wrong.c_str(), 0600), 0);
    ::setenv("NX_TEE_USER_PIN_FILE", wrong.c_str(), 1);
    EXPECT_THROW(api->set_root_cert_bundle("A", *s_one), nx::pkcs11::Error);
    EXPECT_EQ(api->get_root_cert_bundle("A"), "");
    ::setenv("NX_TEE_USER_PIN_FILE", s_token->standin().pin_file().c_str(), 1);
    EXPECT_EQ(api->set_root_cert_bundle("A", *s_one), MockTeeError::OK);
}

// A second call made while the first is in its token work (each session
// takes 250 ms to open) starts its work only once the first has ended: the
// lines each call logs while it holds its turn never interleave. Told by
// the order of those lines, not by a time: both calls together stay well
// within the 2 s that the second may wait for its turn and its work.
TEST_F(Trust_stores, calls_of_one_process_take_turns)
{
    nx::testing::Log_capture log;
    const auto turns = [&] {
        std::vector<std::string> lines;
        for (const auto& record : log.containing("set_root_cert_bundle: ")) {
            lines.push_back(record.text.substr(0, record.text.find(", rv")));
        }
        return lines;
    };
    ::setenv("NX_TEE_TOKEN_DELAY_MS", "250", 1);
    // The second call must come while the first works; a machine too slow
    // to start it in time gets another round.
    bool overlapped = false;
    for (int round = 0; round < 5 && !overlapped; ++round) {
        log.clear();
        Clock::time_point first_returned{};
        std::thread first([&] {
            EXPECT_EQ(api->set_root_cert_bundle("A", *s_one), MockTeeError::OK);
            first_returned = Clock::now();
        });
        ASSERT_TRUE(nx::testing::eventually([&] { return log.count("set_root_cert_bundle: ==>") == 1; }));
        const auto second_called = Clock::now();
        EXPECT_EQ(api->set_root_cert_bundle("B", *s_two), MockTeeError::OK);
        first.join();
        overlapped = second_called < first_returned;
        EXPECT_EQ(turns(), (std::vector<std::string>{"set_root_cert_bundle: ==>", "set_root_cert_bundle: <==",
                                                     "set_root_cert_bundle: ==>", "set_root_cert_bundle: <=="}));
    }
    ::unsetenv("NX_TEE_TOKEN_DELAY_MS");
    EXPECT_TRUE(overlapped) << "the second call never came while the first worked";
    EXPECT_EQ(api->get_root_cert_bundle("A"), *s_one);
    EXPECT_EQ(api->get_root_cert_bundle("B"), *s_two);
}

TEST_F(Trust_stores, one_object_per_process)
{
    auto first = TrustStoreUpdateAPI::get_instance();
    const auto uses = first.use_count();
    auto second = TrustStoreUpdateAPI::get_instance();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(second.use_count(), uses + 1);
}

} // namespace
