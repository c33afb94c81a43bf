/*
 * Checks that each error code carries the right category and text, that exceptions can be caught
 * by their bases without losing their code, and that objects made on first use survive several
 * threads arriving at once. The last check runs in a separate process and reports back through a
 * string, where empty means that nothing was wrong.
 */
#include "ara/rest/error_code.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/header.h"
#include "ara/rest/request_method.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/util/logger.h"
#include "nx/testing/fresh_process.h"
#include "test/started_together.h"

namespace ara::rest {
namespace {

// One row of the table below: a code and the two texts that its category must give for it.
struct Message_case {
    std::error_code code;
    const char* category;
    const char* message;
};

TEST(Rest_error_code, every_code_has_its_category_and_text)
{
    const Message_case cases[] = {
        {make_error_code(GenericErrorCode::kApplicationError), "Generic error", "Application error"},
        {make_error_code(GenericErrorCode::kInvalidArgument), "Generic error", "Invalid argument"},
        {make_error_code(GenericErrorCode::kRequestCanceled), "Generic error", "Request canceled by user"},
        {make_error_code(GenericErrorCode::kConfigurationError), "Generic error", "Configuration error"},
        {make_error_code(GenericErrorCode::kCompressionError), "Generic error", "Compression error"},
        {make_error_code(GenericErrorCode::kUnknownError), "Generic error", "Unknown error"},
        {make_error_code(NetworkErrorCode::kNotReachable), "Network error", "Not reachable"},
        {make_error_code(NetworkErrorCode::kTimeout), "Network error", "Timeout"},
        {make_error_code(NetworkErrorCode::kConnectionClosed), "Network error", "Connection closed"},
        {make_error_code(NetworkErrorCode::kUnsupportedRequestMethod), "Network error", "Unsupported request method"},
        {make_error_code(NetworkErrorCode::kWebsocketConnectionError), "Network error", "Websocket connection error"},
        {make_error_code(NetworkErrorCode::kInvalidContentLength), "Network error", "Invalid content length"},
        {make_error_code(NetworkErrorCode::kEndpointStopped), "Network error", "Endpoint stopped"},
        {make_error_code(NetworkErrorCode::kRequestRejected), "Network error", "Request rejected by server"},
        {make_error_code(NetworkErrorCode::kMethodNotAllowed), "Network error", "Method not allowed"},
        {make_error_code(NetworkErrorCode::kBadMessage), "Network error", "Bad message"},
        {make_error_code(NetworkErrorCode::kWebsocketConnectionLimit), "Network error", "Websocket connection limit"},
        {make_error_code(NetworkErrorCode::kWebsocketParseError), "Network error", "Websocket parse error"},
        {make_error_code(NetworkErrorCode::kUnknownNetworkError), "Network error", "Unknown network error"},
        {make_error_code(SerializationErrorCode::kSerializerNotFound), "Serialization error", "Serializer not found"},
        {make_error_code(SerializationErrorCode::kSerializationFailed), "Serialization error", "Serialization failed"},
        {make_error_code(SerializationErrorCode::kDeserializationFailed), "Serialization error",
         "Deserialization failed"},
        {make_error_code(CryptoErrorCode::kUnavailable), "Cryptographic error", "Unavailable"},
        {make_error_code(CryptoErrorCode::kDecryptionFailed), "Cryptographic error", "Decryption failed"},
        {make_error_code(CryptoErrorCode::kEncryptionFailed), "Cryptographic error", "Encryption failed"},
        {make_error_code(CryptoErrorCode::kInvalidCertificate), "Cryptographic error", "Invalid certificate"},
        {make_error_code(CryptoErrorCode::kInvalidCaCertificate), "Cryptographic error", "Invalid CA certificate"},
        {make_error_code(CryptoErrorCode::kInvalidMessage), "Cryptographic error", "Invalid message"},
        {make_error_code(CryptoErrorCode::kProtocolError), "Cryptographic error", "Protocol error"},
        {make_error_code(CryptoErrorCode::kUnspecifiedCryptoError), "Cryptographic error", "Unspecified crypto error"},
    };
    // Goes through the code's own category() and message(), as a caller holding just a
    // std::error_code would. The number is printed to identify the failing row.
    for (const auto& c : cases) {
        EXPECT_STREQ(c.code.category().name(), c.category) << c.code.value();
        EXPECT_EQ(c.code.message(), c.message) << c.code.value();
    }
}

// A category knows only its own numbers, and there are gaps between them: 1009 is kBadMessage in
// the network category, while 1012 is nobody's. Such a number has to give the fallback text, not a
// neighbour's.
TEST(Rest_error_code, a_value_outside_the_category_is_unrecognized)
{
    EXPECT_EQ(network_error_category().message(5), "Unrecognized error");
    EXPECT_EQ(network_error_category().message(1012), "Unrecognized error");
    EXPECT_EQ(generic_error_category().message(0), "Unrecognized error");
    EXPECT_EQ(crypto_error_category().message(2002), "Unrecognized error");
    EXPECT_EQ(serialization_error_category().message(3004), "Unrecognized error");
    // One instance per category: codes of one kind compare equal.
    EXPECT_EQ(make_error_code(NetworkErrorCode::kTimeout), std::error_code(NetworkErrorCode::kTimeout));
    // Codes from two categories differ whatever their numbers are, since the category takes part
    // in the comparison.
    EXPECT_NE(make_error_code(NetworkErrorCode::kTimeout), make_error_code(GenericErrorCode::kInvalidArgument));
}

// An exception can be caught either as RestException or through a standard base. Network, crypto
// and serialization faults count as runtime errors; invalid arguments, logic and configuration
// faults count as logic errors. Handlers written for the standard types depend on that split.
TEST(Rest_exception, kinds_are_caught_by_their_bases_and_keep_their_codes)
{
    try {
        throw NetworkException("lost", NetworkErrorCode::kBadMessage);
    } catch (const RestException& e) {
        // The pointer form of the cast gives null for another type, which the next line turns into
        // a test failure before the pointer is used.
        const auto* network = dynamic_cast<const NetworkException*>(&e);
        ASSERT_NE(network, nullptr);
        EXPECT_EQ(static_cast<int>(network->GetCode()), 1009);
        EXPECT_STREQ(network->what(), "lost");
    }
    EXPECT_THROW(throw NetworkException(std::string("x"), NetworkErrorCode::kTimeout), std::runtime_error);
    EXPECT_THROW(throw CryptoException("x", CryptoErrorCode::kProtocolError), std::runtime_error);
    EXPECT_THROW(throw InvalidArgumentException("x"), std::logic_error);
    EXPECT_THROW(throw LogicException("x"), std::logic_error);
    EXPECT_THROW(throw ConfigurationException("x"), std::logic_error);
    EXPECT_THROW(throw DataModelException("x"), RestException);
    EXPECT_THROW(throw SerializationException("x"), std::runtime_error);
    try {
        throw CryptoException(std::string("bad ca"), CryptoErrorCode::kInvalidCaCertificate);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad ca");
        // From std::exception the derived type has to be recovered to reach the code. The
        // reference form throws std::bad_cast if the type is wrong.
        EXPECT_EQ(dynamic_cast<const CryptoException&>(e).GetCode(), CryptoErrorCode::kInvalidCaCertificate);
    }
    // Being abstract, RestException can be caught but never thrown as such; a concrete kind is
    // needed.
    static_assert(std::is_abstract_v<RestException>);
}

// What is made on first use (the method names, the error categories and
// their tables, the status texts, the shared logger and the logger's
// counter table, the serializer registry) first used by several threads together, in a fresh
// process, while one of them overrides the log level: each thread reads
// the same texts, and every logger handle gets a number of its own.
TEST(Rest_first_use, tables_made_on_first_use_serve_threads_that_come_together)
{
    // Earlier tests in this process have already used some of these objects, and a first use
    // happens only once per process. Without a fresh one the threads would find them ready made.
    const std::string problem = nx::testing::run_in_fresh_process([] {
        std::vector<std::string> ids;
        std::mutex ids_lock;
        const std::string texts = test::differing(test::started_together(4, [&](int t) {
            // Thread 0 changes the log level while the others may be making the logger, so the two
            // can meet in either order.
            if (t == 0) {
                util::Logger::OverrideLogLevel(ara::log::LogLevel::kWarn);
            }
            std::ostringstream text;
            // The addresses of the shared logger and the registry are part of the text. If two
            // threads got different instances, their texts would differ even though the words
            // agree.
            text << RequestMethod::kGet << GetConversionMap().size()
                 << make_error_code(NetworkErrorCode::kTimeout).message()
                 << make_error_code(SerializationErrorCode::kSerializerNotFound).message()
                 << ReplyHeader::CheckStatus(404) << &util::Logger::GetDltLoggerInstance()
                 << &serialize::SerializerRegistry::Instance()
                 << serialize::SerializerRegistry::Instance().GetDefaultEntry().mime_type;
            // The handle's number is kept out of the text, because it has to differ between
            // threads while the text has to be the same.
            const util::Logger logger("FIRST_USE");
            (void)logger.IsDebugEnabled();
            // Guards ids, which all four threads append to. It is taken only after the shared
            // objects were used, as an earlier lock would make the threads take turns.
            std::lock_guard guard(ids_lock);
            ids.push_back(logger.GetInstanceId());
            return text.str();
        }));
        if (!texts.empty()) {
            return texts;
        }
        // A set drops duplicates: four different numbers keep the size at 4, while two equal ones
        // bring it down to 3.
        if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size()) {
            return std::string("two logger handles got one number");
        }
        if (!util::Logger::IsLogLevelOverridden()) {
            return std::string("the override was lost");
        }
        return std::string();
    });
    EXPECT_EQ(problem, "");
}

} // namespace
} // namespace ara::rest
