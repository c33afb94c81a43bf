/*
 * Builds messages of the five kinds, compares their JSON text with exact expectations and feeds
 * parse_ipc_message with usual and unusual text. The expected text is put together from header(),
 * stamps() and a payload, so a change in the envelope is made in two places. The first test goes
 * from object to text and back, on one thread and then on four; the second checks the constructors
 * that read the clocks themselves. The last is a table in which a result is either the text
 * written after reading or the error that reading must raise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/ipc/checkpoint_reached_msg.h"
#include "ara/phm/ipc/health_channel_msg.h"
#include "ara/phm/ipc/message.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "test_rounds.h"

namespace {

using namespace ara::phm::ipc;
using ara::phm::ApplicationStatus;
using ara::phm::SupervisionStatus;
using ara::phm::exception::Serialization_error;

// Gives the start of the envelope and leaves the header object open. The type is pasted in as raw
// JSON and not quoted, so a caller can also pass "true", "256" or "2.7" to see how the reader
// converts it.
std::string header(const std::string& type) { return R"({"header":{"instance_id":"app","message_type":)" + type; }
// Adds both stamps and closes the header object, but not the envelope. header("0") + stamps()
// therefore still needs a payload and one last brace. The two values name the same instant: 5000
// microseconds are 5 milliseconds.
std::string stamps() { return R"(,"monotonic_timestamp":5000,"rt_timestamp":5})"; }

// Every kind with fixed stamps and its exact text.
TEST(Message_text, EveryKindHasItsCompactSortedTextOnAnyThread)
{
    struct Case {
        // A factory and not a finished message, so that each use below, on whichever thread, works
        // on an object of its own.
        std::function<std::unique_ptr<Message>()> make;
        Message_type type;
        std::string text;
    };
    // The keys stand in alphabetical order because the JSON library keeps an object's members
    // sorted by default, and dump() without an indent writes no blanks. A new field must be put at
    // its sorted place in these texts, not at the end.
    const Case cases[] = {
        {[] { return std::make_unique<Checkpoint_reached_msg>("app", 5000, 5, 7, 3); },
         Message_type::checkpoint_reached,
         header("0") + stamps() + R"(,"payload":{"checkpoint_id":7,"supervision_id":3}})"},
        {[] { return std::make_unique<Health_channel_msg>("app", 5000, 5, 7, 4294967295U); },
         Message_type::health_channel, header("1") + stamps() + R"(,"payload":{"channel_id":7,"mode":4294967295}})"},
        {[] { return std::make_unique<Health_channel_query_msg>("app", 5000, 5, 3, 0, false); },
         Message_type::health_channel_query,
         header("2") + stamps() +
             R"(,"payload":{"health_channel_msg":{"channel_id":3,"mode":0},"is_valid_request":false}})"},
        {[] {
             // 65535 is the largest value of a 16-bit id and must come out unchanged. The status
             // is written as its number, so kExpired appears as 2.
             return std::make_unique<Supervision_status_query_msg>("app", 5000, 5, "other", 65535,
                                                                   SupervisionStatus::kExpired, true);
         },
         Message_type::supervision_status_query,
         header("3") + stamps() +
             R"(,"payload":{"instance_id":"other","is_valid_request":true,"supervision_entity_id":65535,"supervision_status":2}})"},
        {[] {
             // Here too the status is a number: kStopped appears as 3. Renumbering the enumerators
             // would change the text that goes between processes, and this row would fail.
             return std::make_unique<Application_global_status_query_msg>("app", 5000, 5, "other",
                                                                          ApplicationStatus::kStopped, true);
         },
         Message_type::application_global_status_query,
         header("4") + stamps() +
             R"(,"payload":{"application_status":3,"instance_id":"other","is_valid_request":true}})"},
        // Non-ASCII text is written as UTF-8, not escaped.
        {[] { return std::make_unique<Checkpoint_reached_msg>("äpp", 5000, 5, 0, 0); },
         Message_type::checkpoint_reached,
         R"({"header":{"instance_id":"äpp","message_type":0)" + stamps() +
             R"(,"payload":{"checkpoint_id":0,"supervision_id":0}})"},
    };
    for (const auto& c : cases) {
        const auto message = c.make();
        // The type is compared apart from the text, as the accessor and the number in the header
        // could otherwise disagree unnoticed.
        EXPECT_EQ(message->get_message_type(), c.type);
        EXPECT_EQ(message->serialize().dump(), c.text);
        // Read back: the same class with the same fields, so the same text.
        const auto read = parse_ipc_message(c.text);
        EXPECT_EQ(read->get_message_type(), c.type);
        EXPECT_EQ(read->monotonic_timestamp(), 5000U);
        EXPECT_EQ(read->rt_timestamp(), 5U);
        // Writing the message that was read compares all payload fields at once, without a cast to
        // the concrete class.
        EXPECT_EQ(read->serialize().dump(), c.text);
    }
    // Writers and readers keep no state: threads that write and read every
    // kind at once get the same texts.
    std::atomic<int> different{0};
    // The threads share the table for reading only. The messages and JSON values they work with
    // are made anew in each round.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = nx::testing::rounds(200, 2000); round > 0; --round) {
                for (const auto& c : cases) {
                    // The first half covers writing alone, the second reading followed by writing.
                    // A wrong text in either one counts once for this kind and round.
                    if (c.make()->serialize().dump() != c.text ||
                        parse_ipc_message(c.text)->serialize().dump() != c.text) {
                        // Atomic because up to four threads may add to it at the same time. The
                        // total is checked once, after the threads have ended.
                        ++different;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        // The threads hold references to the table and the counter, so they must end before the
        // total is read and before the test leaves its scope.
        thread.join();
    }
    EXPECT_EQ(different.load(), 0);
}

TEST(Message_text, SendersConstructorsFillRequestsAndStampBothClocks)
{
    const Checkpoint_reached_msg checkpoint("app", 7, 3);
    // serialize_impl() gives the payload without the header, so the text does not depend on the
    // time at which the message was made.
    EXPECT_EQ(checkpoint.serialize_impl().dump(), R"({"checkpoint_id":7,"supervision_id":3})");
    // Microseconds read first, milliseconds second, from the same clock.
    const auto micros = checkpoint.monotonic_timestamp();
    const auto millis = checkpoint.rt_timestamp();
    // Dividing drops the fraction: 7999999 microseconds give 7999, so the milliseconds may lie
    // between 7999 and 8999. The lower bound holds because the second reading cannot be earlier;
    // the upper one allows a pause of a second between the two.
    EXPECT_LE(micros / 1000, millis);
    EXPECT_LE(millis, micros / 1000 + 1000);

    struct Case {
        std::unique_ptr<Message> message;
        const char* payload;
    };
    // The rows with fewer arguments show the defaults: without a mode it is 0, and without the
    // last flag is_valid_request is false. A sender asking a question uses the short form.
    Case cases[] = {
        {std::make_unique<Health_channel_query_msg>("app", 3),
         R"({"health_channel_msg":{"channel_id":3,"mode":0},"is_valid_request":false})"},
        {std::make_unique<Health_channel_query_msg>("app", 3, 9, true),
         R"({"health_channel_msg":{"channel_id":3,"mode":9},"is_valid_request":true})"},
        {std::make_unique<Supervision_status_query_msg>("app", "other", 5, SupervisionStatus::kFailed),
         R"({"instance_id":"other","is_valid_request":false,"supervision_entity_id":5,"supervision_status":1})"},
        {std::make_unique<Application_global_status_query_msg>("app", "other", ApplicationStatus::kFailed),
         R"({"application_status":1,"instance_id":"other","is_valid_request":false})"},
        {std::make_unique<Application_global_status_query_msg>("app", "other", ApplicationStatus::kStopped, true),
         R"({"application_status":3,"instance_id":"other","is_valid_request":true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message->serialize_impl().dump(), c.payload);
        // The header holds the current time, so its fields are checked by value only where that is
        // fixed and otherwise by their JSON type.
        const auto header = c.message->serialize_header();
        EXPECT_EQ(header.at("instance_id"), "app");
        EXPECT_TRUE(header.at("message_type").is_number_integer());
        // The library tells unsigned from signed numbers by the C++ type they were stored from, so
        // this fails if the stamp is ever written from a signed type.
        EXPECT_TRUE(header.at("monotonic_timestamp").is_number_unsigned());
    }
}

// What a reader makes of unusual values, shown by the text the message
// writes when read back; or the exact error.
TEST(Message_reading, ConversionsAndErrorsOfEveryReader)
{
    // Errors of the JSON library come out as Serialization_error with this text in front. Errors
    // found by the reader itself, such as an unknown type or a number out of range, do not have
    // it.
    const std::string prefix = "Json library generated exception: ";
    struct Case {
        std::string text;
        // The first character decides how the row is checked. "{" means that reading succeeds and
        // this is the text written again, "!" means an error of which only the beginning is
        // compared, and anything else is the whole error text.
        std::string result; // the message's own text after reading, or the error
    };
    // Each of these ends right after the payload key, so a row adds the payload and the envelope's
    // last brace. The checkpoint ids keep their low 16 bits: 65536 becomes 0 and -1 becomes 65535.
    // Fractions are cut, 4.9 to 4, and true counts as 1.
    const std::string cp = header("0") + stamps() + R"(,"payload":)";
    // The channel id keeps 16 bits, so 65537 becomes 1, while the mode keeps 32: 1e10 less two
    // times 4294967296 is 1410065408.
    const std::string hc = header("1") + stamps() + R"(,"payload":)";
    // The query holds a whole health channel payload inside its own, read with the same
    // conversions. The flag is strict: a number field accepts true, but is_valid_request refuses
    // 1.
    const std::string hq = header("2") + stamps() + R"(,"payload":)";
    // The entity id keeps 16 bits, 65541 becoming 5, and the status keeps 8: 300 less 256 is 44,
    // and -1 becomes 255. The row with a numeric instance_id and nothing else shows that this
    // field is read before the ones that are absent.
    const std::string sq = header("3") + stamps() + R"(,"payload":)";
    // The status is taken over by its number without being compared with the enumerators, so 7 is
    // read and written again as 7.
    const std::string gq = header("4") + stamps() + R"(,"payload":)";
    // The envelope rows also fix the order of reading. Type 5 is refused although the instance id
    // is absent too, and a numeric instance id is reported before the absent stamps and payload.
    // The type itself keeps 8 bits, so 256 reads as 0, a checkpoint. Unknown keys are ignored and
    // do not come back in the written text.
    const Case cases[] = {
        // Envelope.
        {"",
         prefix +
             "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing "
             "value - unexpected end of input; expected '[', '{', or a literal"},
        {cp + R"({"checkpoint_id":1,"supervision_id":2}} x)", "!" + prefix + "[json.exception.parse_error.101]"},
        {"[1]", prefix + "[json.exception.type_error.304] cannot use at() with array"},
        {"{}", prefix + "[json.exception.out_of_range.403] key 'header' not found"},
        {R"({"header":{"message_type":5}})", "Can't deserialize unknown message type"},
        {R"({"header":{"message_type":"0"}})",
         prefix + "[json.exception.type_error.302] type must be number, but is string"},
        {header("true") + stamps() + R"(,"payload":{"channel_id":1,"mode":2}})", hc + R"({"channel_id":1,"mode":2}})"},
        {header("256") + stamps() + R"(,"payload":{"checkpoint_id":1,"supervision_id":2}})",
         cp + R"({"checkpoint_id":1,"supervision_id":2}})"},
        {header("2.7") + stamps() +
             R"(,"payload":{"health_channel_msg":{"channel_id":1,"mode":2},"is_valid_request":true}})",
         hq + R"({"health_channel_msg":{"channel_id":1,"mode":2},"is_valid_request":true}})"},
        {header("0") +
             R"(,"monotonic_timestamp":5000.9,"rt_timestamp":5},"payload":{"checkpoint_id":1,"supervision_id":2}})",
         cp + R"({"checkpoint_id":1,"supervision_id":2}})"},
        {header("0") + R"(,"monotonic_timestamp":true,"rt_timestamp":5},"payload":{}})",
         prefix + "[json.exception.type_error.302] type must be number, but is boolean"},
        {header("0") + stamps() + "}", prefix + "[json.exception.out_of_range.403] key 'payload' not found"},
        {R"({"header":{"message_type":0,"instance_id":1}})",
         prefix + "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"extra":1,"header":{"x":1,"instance_id":"app","message_type":0,"monotonic_timestamp":5000,"rt_timestamp":5},"payload":{"checkpoint_id":1,"supervision_id":2,"y":[]}})",
         cp + R"({"checkpoint_id":1,"supervision_id":2}})"},
        // Floating values that no 64-bit integer holds are refused, not
        // converted with undefined behaviour.
        {R"({"header":{"message_type":1e300}})", "Number 1e+300 is out of range"},
        {header("0") + R"(,"monotonic_timestamp":18446744073709551616.0,"rt_timestamp":5},"payload":{}})",
         "Number 1.8446744073709552e+19 is out of range"},
        {header("0") + R"(,"monotonic_timestamp":5,"rt_timestamp":-1e19},"payload":{}})",
         "Number -1e+19 is out of range"},
        {cp + R"({"checkpoint_id":1,"supervision_id":-1e300}})", "Number -1e+300 is out of range"},
        {hc + R"({"channel_id":1,"mode":1e10}})", hc + R"({"channel_id":1,"mode":1410065408}})"},
        // Above 2^63 a float is taken as unsigned before its low bits are kept.
        {hc + R"({"channel_id":1,"mode":1e19}})", hc + R"({"channel_id":1,"mode":2313682944}})"},
        {hc + R"({"channel_id":1e300,"mode":1}})", "Number 1e+300 is out of range"},
        {hq + R"({"health_channel_msg":{"channel_id":7e99,"mode":2},"is_valid_request":true}})",
         "Number 7e+99 is out of range"},
        {sq + R"({"instance_id":"q","is_valid_request":false,"supervision_entity_id":1,"supervision_status":1e40}})",
         "Number 1e+40 is out of range"},
        {gq + R"({"application_status":-4e30,"instance_id":"q","is_valid_request":true}})",
         "Number -4e+30 is out of range"},
        // Checkpoint payload.
        {cp + R"({"checkpoint_id":65536,"supervision_id":-1}})", cp + R"({"checkpoint_id":0,"supervision_id":65535}})"},
        {cp + R"({"checkpoint_id":4.9,"supervision_id":true}})", cp + R"({"checkpoint_id":4,"supervision_id":1}})"},
        {cp + R"({"checkpoint_id":"7","supervision_id":1}})",
         prefix + "[json.exception.type_error.302] type must be number, but is string"},
        {cp + R"({"checkpoint_id":7}})", prefix + "[json.exception.out_of_range.403] key 'supervision_id' not found"},
        {cp + R"([7,3]})", prefix + "[json.exception.type_error.304] cannot use at() with array"},
        // Health channel payloads.
        {hc + R"({"channel_id":65537,"mode":2.9}})", hc + R"({"channel_id":1,"mode":2}})"},
        {hc + R"({"channel_id":-1,"mode":false}})", hc + R"({"channel_id":65535,"mode":0}})"},
        {hc + R"({"channel_id":"1","mode":0}})",
         prefix + "[json.exception.type_error.302] type must be number, but is string"},
        {hc + R"({"channel_id":1}})", prefix + "[json.exception.out_of_range.403] key 'mode' not found"},
        {hc + R"("text"})", prefix + "[json.exception.type_error.304] cannot use at() with string"},
        {hq + R"({"health_channel_msg":[],"is_valid_request":true}})",
         prefix + "[json.exception.type_error.304] cannot use at() with array"},
        {hq + R"({"health_channel_msg":{"channel_id":1},"is_valid_request":true}})",
         prefix + "[json.exception.out_of_range.403] key 'mode' not found"},
        {hq + R"({"health_channel_msg":{"channel_id":1,"mode":2}}})",
         prefix + "[json.exception.out_of_range.403] key 'is_valid_request' not found"},
        {hq + R"({"health_channel_msg":{"channel_id":1,"mode":2},"is_valid_request":1}})",
         prefix + "[json.exception.type_error.302] type must be boolean, but is number"},
        {hq + R"({"health_channel_msg":{"channel_id":1,"mode":2,"x":0},"is_valid_request":false,"y":0}})",
         hq + R"({"health_channel_msg":{"channel_id":1,"mode":2},"is_valid_request":false}})"},
        // Status query payloads.
        {sq + R"({"instance_id":"","is_valid_request":true,"supervision_entity_id":65541,"supervision_status":300}})",
         sq + R"({"instance_id":"","is_valid_request":true,"supervision_entity_id":5,"supervision_status":44}})"},
        {sq + R"({"instance_id":"q","is_valid_request":false,"supervision_entity_id":true,"supervision_status":2.9}})",
         sq + R"({"instance_id":"q","is_valid_request":false,"supervision_entity_id":1,"supervision_status":2}})"},
        {sq + R"({"instance_id":"q","is_valid_request":false,"supervision_entity_id":-1,"supervision_status":-1}})",
         sq +
             R"({"instance_id":"q","is_valid_request":false,"supervision_entity_id":65535,"supervision_status":255}})"},
        {sq + R"({"instance_id":1}})", prefix + "[json.exception.type_error.302] type must be string, but is number"},
        {sq + R"({"instance_id":"q","is_valid_request":false,"supervision_entity_id":1}})",
         prefix + "[json.exception.out_of_range.403] key 'supervision_status' not found"},
        {sq + R"(null})", prefix + "[json.exception.type_error.304] cannot use at() with null"},
        {gq + R"({"application_status":7,"instance_id":"q","is_valid_request":true}})",
         gq + R"({"application_status":7,"instance_id":"q","is_valid_request":true}})"},
        {gq + R"({"application_status":1,"instance_id":"q"}})",
         prefix + "[json.exception.out_of_range.403] key 'is_valid_request' not found"},
        {gq + R"({"application_status":1,"instance_id":"q","is_valid_request":0}})",
         prefix + "[json.exception.type_error.302] type must be boolean, but is number"},
        {gq + R"({"application_status":"1","instance_id":"q","is_valid_request":true}})",
         prefix + "[json.exception.type_error.302] type must be number, but is string"},
    };
    for (const auto& c : cases) {
        // All rows run through the same checks, so a failure would not tell which input it belongs
        // to without this.
        SCOPED_TRACE(c.text);
        // Searching backwards from position 0 can only match at the start, so a brace further on
        // in an error text does not count.
        const bool is_error = c.result.rfind("{", 0) != 0;
        try {
            const auto message = parse_ipc_message(c.text);
            ASSERT_NE(message, nullptr);
            // A row that expects an error must not be read. The text that came out is shown, as it
            // tells which conversion was applied.
            EXPECT_FALSE(is_error) << "read as " << message->serialize().dump();
            EXPECT_EQ(message->serialize().dump(), c.result);
        } catch (const Serialization_error& error) {
            // Only this exception type is caught. Another one escaping from the parser ends the
            // test as a failure, which keeps the promise that callers need to handle a single
            // type.
            ASSERT_TRUE(is_error) << error.what();
            if (c.result.front() == '!') {
                // substr(1) takes off the mark. The rest must stand at the very start of the
                // error, and the position and details that the library adds are left open.
                EXPECT_EQ(std::string(error.what()).rfind(c.result.substr(1), 0), 0U) << error.what();
            } else {
                EXPECT_EQ(error.what(), c.result);
            }
        }
    }
}

} // namespace
