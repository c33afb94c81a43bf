// Reader behaviour that the encoding vectors do not reach: declared lengths
// that disagree with the data, surplus bytes, malformed sizes, hostile lengths.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_expect.h"
#include "test_rounds.h"
#include "test_types.h"

namespace oz::com::someip::serialization::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reader = Read_buffer<Bytes>;

template <typename T>
T decode(const Bytes& bytes, const Serialization_properties& properties = binding_properties)
{
    // Surplus bytes after the value go unnoticed here; tests that care about them keep a reader of
    // their own and check its position.
    Reader in(bytes);
    T value{};
    deserialize_dispatch(in, value, properties);
    return value;
}

Composite sample_composite()
{
    Composite value;
    // Sets every kind of member the tests need, among them an empty map value. The tagged counter
    // is left as constructed; the thread test sets it later.
    value.status = {2, "Extended", "Level 3"};
    value.identifiers = {{1, 0x0E80, 0x1234}, {2, 0x0E81, 0x4321}};
    value.meta = {{"SA", "0E80"}, {"TA", "1234"}, {"empty", ""}};
    for (std::size_t i = 0; i < value.vin.size(); ++i) {
        value.vin[i] = static_cast<std::uint8_t>('A' + i);
    }
    value.switches = {true, false, false, true};
    value.tagged.flags = {0x5A, true};
    value.tagged.name = {"tagged", true};
    value.tagged.samples = {{1, 2, 0xFFFF}, true};
    value.tagged.identifier = {{3, 4, 5}, true};
    return value;
}

TEST(Someip_deserializer, round_trips_a_nested_value_under_several_settings)
{
    const Composite value = sample_composite();
    Serialization_properties little = binding_properties;
    little.byte_order = byte_order::Byte_order::little_endian;
    Serialization_properties mixed = binding_properties;
    mixed.array_length_field_size = 2;
    mixed.string_length_field_size = 1;
    // Zero drops the length field of structures altogether, so their members follow one another
    // without a declared end.
    mixed.struct_length_field_size = 0;

    for (const auto& properties : {binding_properties, little, mixed}) {
        Bytes bytes;
        serialize_dispatch(bytes, value, properties);
        Reader in(bytes);
        Composite decoded;
        deserialize_dispatch(in, decoded, properties);
        EXPECT_EQ(decoded, value);
        // Equal values alone would not reveal bytes left unread, hence the check of the position.
        EXPECT_EQ(in.position(), bytes.size());
    }
}

TEST(Someip_deserializer, every_prefix_of_a_nested_value_fails_cleanly)
{
    Bytes bytes;
    serialize_dispatch(bytes, sample_composite(), binding_properties);
    // Runs from no bytes at all to one byte short of the whole. A reader that filled in defaults
    // for absent data would fail here, because each cut has to throw.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(decode<Composite>(prefix), std::exception) << "first " << size << " bytes";
    }
}

TEST(Someip_deserializer, a_declared_length_past_the_payload_fails_before_any_element)
{
    // Ten bytes are declared but six follow.
    const Bytes bytes = hex("00 00 00 0A 01 02 03 04 05 06");
    Reader in(bytes);
    Bytes value{9, 9};
    expect_failure<std::out_of_range>([&] { deserialize_dispatch(in, value, binding_properties); },
                                      invalid_end_position);
    // Only the length field was consumed.
    EXPECT_EQ(in.position(), 4U);
    // The target is cleared although the read failed, so callers cannot count on the old contents
    // after an exception.
    EXPECT_TRUE(value.empty());

    // The same bytes would supply one complete four-byte element. The position of 4 shows that not
    // even this one was read before the length was refused.
    std::vector<std::uint32_t> numbers;
    Reader numbers_in(bytes);
    expect_failure<std::out_of_range>([&] { deserialize_dispatch(numbers_in, numbers, binding_properties); },
                                      invalid_end_position);
    EXPECT_EQ(numbers_in.position(), 4U);
}

TEST(Someip_deserializer, hostile_lengths_are_refused_without_allocating)
{
    // Declares 4294967295 bytes and supplies two. Expecting the end position message shows that
    // the length is compared with the payload before it is used for anything else.
    const Bytes huge = hex("FF FF FF FF 41 42");
    expect_failure<std::out_of_range>([&] { decode<std::string>(huge); }, invalid_end_position);
    expect_failure<std::out_of_range>([&] { decode<std::vector<std::uint64_t>>(huge); }, invalid_end_position);
    expect_failure<std::out_of_range>([&] { decode<std::map<std::string, std::string>>(huge); }, invalid_end_position);
    expect_failure<std::out_of_range>([&] { decode<Conversation_status>(huge); }, invalid_end_position);
    // Declared lengths inside an element that fits are checked the same way.
    expect_failure<std::out_of_range>([&] { decode<std::vector<std::string>>(hex("00 00 00 06 FF FF FF F0 41 42")); },
                                      invalid_end_position);
}

// Two different failures are told apart. A length below the minimum known in advance is refused as
// smaller than expected: 16 for 17 bytes, or 7 for two strings with four-byte length fields. A
// length that meets the minimum but is exceeded by the elements is too small: 8 declared, while
// the strings take 5 + 4 = 9.
TEST(Someip_deserializer, fixed_size_arrays_check_the_declared_length)
{
    // 16 bytes declared for 17 elements.
    Bytes short_declared = hex("00 00 00 10");
    // All 17 bytes are present, so only the declared 16 can cause the failure.
    short_declared.resize(4 + 17, 0x41);
    expect_failure<std::out_of_range>([&] { decode<std::array<std::uint8_t, 17>>(short_declared); },
                                      record_length_smaller_than_expected);

    // 20 declared: 17 elements, 3 bytes skipped, reading goes on after them.
    Bytes long_declared = hex("00 00 00 14");
    // Numbers the bytes 0 to 19, so that 17, 18 and 19 are the skipped ones and 0x77 can only come
    // from behind the declared end.
    for (std::uint8_t i = 0; i < 20; ++i) {
        long_declared.push_back(i);
    }
    long_declared.push_back(0x77);
    Reader in(long_declared);
    std::array<std::uint8_t, 17> vin{};
    std::uint8_t next{};
    deserialize_arguments(in, binding_properties, vin, next);
    EXPECT_EQ(vin[0], 0);
    EXPECT_EQ(vin[16], 16);
    EXPECT_EQ(next, 0x77);

    // Strings take at least their length field each.
    expect_failure<std::out_of_range>(
        [] { decode<std::array<std::string, 2>>(hex("00 00 00 07 00 00 00 00 00 00 00")); },
        record_length_smaller_than_expected);
    // Elements that need more than declared.
    expect_failure<std::out_of_range>(
        [] { decode<std::array<std::string, 2>>(hex("00 00 00 08 00 00 00 01 41 00 00 00 00")); },
        record_length_too_small);
}

TEST(Someip_deserializer, members_that_need_more_than_declared_are_refused_and_surplus_is_skipped)
{
    // The members take 1 + 2 + 2 = 5 bytes and 4 are declared. The fifth byte is in the payload,
    // so the declared length must be what stops the read.
    expect_failure<std::out_of_range>([] { decode<Conversation_identifier>(hex("00 00 00 04 01 0E 80 12 34")); },
                                      record_length_too_small);
    // The second number starts inside the declared 3 bytes, at offset 2, and would end at 4.
    expect_failure<std::out_of_range>([] { decode<std::vector<std::uint16_t>>(hex("00 00 00 03 00 01 00 02")); },
                                      record_length_too_small);
    // The declared 5 bytes are used up by the key, a length field and one character, which leaves
    // nothing for the value.
    expect_failure<std::out_of_range>(
        [] { decode<std::map<std::string, std::string>>(hex("00 00 00 05 00 00 00 01 41 00 00 00 00")); },
        record_length_too_small);

    // A newer sender appended a member this receiver does not know.
    const Bytes extended = hex("00 00 00 07 01 0E 80 12 34 AA BB 5C");
    // Seven bytes are declared and the known members take five, so AA and BB are skipped and 5C is
    // the next argument.
    Reader in(extended);
    Conversation_identifier identifier;
    std::uint8_t next{};
    deserialize_arguments(in, binding_properties, identifier, next);
    EXPECT_EQ(identifier, (Conversation_identifier{1, 0x0E80, 0x1234}));
    EXPECT_EQ(next, 0x5C);
}

TEST(Someip_deserializer, bool_reads_bit_0_only_and_enumerations_are_not_checked)
{
    EXPECT_FALSE(decode<bool>(hex("02")));
    EXPECT_TRUE(decode<bool>(hex("03")));
    EXPECT_TRUE(decode<bool>(hex("FF")));
    EXPECT_FALSE(decode<bool>(hex("FE")));
    // Each bool takes a whole byte, with no packing: 02 has bit 0 clear and reads as false, 81 has
    // it set and reads as true.
    EXPECT_EQ(decode<std::vector<bool>>(hex("00 00 00 02 02 81")), (std::vector<bool>{false, true}));
    // The number is stored as received, so code that switches over an enumeration must cope with
    // values it has no case for.
    EXPECT_EQ(static_cast<std::uint8_t>(decode<Confirmation_status>(hex("07"))), 7);
}

TEST(Someip_deserializer, an_empty_payload_has_no_value)
{
    const Bytes empty;
    expect_failure<std::out_of_range>([&] { decode<std::uint8_t>(empty); }, read_beyond_end);
    expect_failure<std::out_of_range>([&] { decode<bool>(empty); }, read_beyond_end);
    // Three bytes cannot fill a four-byte number; a partial value is refused as well.
    expect_failure<std::out_of_range>([&] { decode<std::uint32_t>(hex("00 01 02")); }, read_beyond_end);
    // A member list has no length field in front, so the first member itself runs into the end of
    // the payload.
    Reader in(empty);
    Handle_message_output output;
    expect_failure<std::out_of_range>([&] { deserialize_members(in, output, binding_properties); }, read_beyond_end);
}

TEST(Someip_deserializer, argument_lists_ignore_bytes_after_the_last_value)
{
    // The list begins directly with its first member: length 1 and AA, then 02 for the status.
    // That makes six bytes, and the two FF stay unread.
    const Bytes bytes = hex("00 00 00 01 AA 02 FF FF");
    Reader in(bytes);
    Handle_message_output output;
    deserialize_members(in, output, binding_properties);
    EXPECT_EQ(output, (Handle_message_output{{0xAA}, Confirmation_status::not_sent}));
    EXPECT_EQ(in.position(), 6U);
}

TEST(Someip_deserializer, invalid_length_field_sizes_fail_when_reading)
{
    // Zeros would be valid empty values with four-byte length fields, so the failures below come
    // from the setting and not from the data.
    const Bytes bytes = hex("00 00 00 00 00 00 00 00");
    Serialization_properties three = binding_properties;
    three.array_length_field_size = three.string_length_field_size = three.struct_length_field_size = 3;
    expect_failure<std::invalid_argument>([&] { decode<std::string>(bytes, three); }, invalid_length_field_size);
    expect_failure<std::invalid_argument>([&] { decode<Bytes>(bytes, three); }, invalid_length_field_size);
    expect_failure<std::invalid_argument>([&] { decode<std::map<std::string, std::string>>(bytes, three); },
                                          invalid_length_field_size);
    expect_failure<std::invalid_argument>([&] { decode<Conversation_identifier>(bytes, three); },
                                          invalid_length_field_size);

    // Strings and vectors cannot be delimited without their length field.
    Serialization_properties none = binding_properties;
    // The structure setting is left alone, because zero is a permitted size there, as the round
    // trip test uses it.
    none.array_length_field_size = none.string_length_field_size = 0;
    expect_failure<std::invalid_argument>([&] { decode<std::string>(bytes, none); }, invalid_length_field_size);
    expect_failure<std::invalid_argument>([&] { decode<Bytes>(bytes, none); }, invalid_length_field_size);
}

TEST(Someip_deserializer, a_value_replaces_what_the_target_held)
{
    const Bytes bytes = hex("00 00 00 01 07");
    Reader bytes_in(bytes);
    // Starts out longer than the received value, so appending would give four elements and
    // overwriting in place would leave 2 and 3 behind.
    Bytes vector{1, 2, 3};
    deserialize_dispatch(bytes_in, vector, binding_properties);
    EXPECT_EQ(vector, Bytes{7});

    // The declared 10 bytes hold one entry, 5 for the key "A" and 5 for the value "B"; the entry
    // held before must vanish.
    const Bytes map_bytes = hex("00 00 00 0A 00 00 00 01 41 00 00 00 01 42");
    Reader map_in(map_bytes);
    std::map<std::string, std::string> map{{"old", "entry"}};
    deserialize_dispatch(map_in, map, binding_properties);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"A", "B"}}));
}

TEST(Someip_deserializer, a_key_sent_twice_keeps_the_last_value)
{
    // Four bytes make two pairs, 1 with 0A and 1 with 0B. The duplicate is no error, so the map
    // may hold fewer entries than were sent.
    const auto map = decode<std::map<std::uint8_t, std::uint8_t>>(hex("00 00 00 04 01 0A 01 0B"));
    EXPECT_EQ(map, (std::map<std::uint8_t, std::uint8_t>{{1, 0x0B}}));
}

TEST(Someip_deserializer, a_length_read_by_the_caller_bounds_the_value)
{
    const Bytes bytes = hex("41 42 43");
    Reader in(bytes);
    std::string text;
    // With the length passed in, no length field is read: 41 is already the first character, and
    // the third byte remains for the caller.
    deserialize_dispatch(in, text, binding_properties, 2);
    EXPECT_EQ(text, "AB");
    EXPECT_EQ(in.position(), 2U);

    // Fixed-size values read their own size whatever length is given; the
    // caller compares it with what was read.
    const Bytes fixed = hex("01 02 03 04 03");
    Reader fixed_in(fixed);
    std::int32_t number{};
    bool flag{};
    // Given 8, the number still takes four bytes; given 2, the flag takes one. Together that is
    // the position of 5 checked below.
    deserialize_dispatch(fixed_in, number, binding_properties, 8);
    deserialize_dispatch(fixed_in, flag, binding_properties, 2);
    EXPECT_EQ(number, 0x01020304);
    EXPECT_TRUE(flag);
    EXPECT_EQ(fixed_in.position(), 5U);
}

// Has no members, so without a structure length field it occupies no bytes at all.
struct Empty {
    template <typename Self>
    static auto someip_members(Self&)
    {
        return std::tuple<>{};
    }
};

TEST(Someip_deserializer, elements_without_bytes_cannot_be_counted)
{
    Serialization_properties no_struct_length = binding_properties;
    no_struct_length.struct_length_field_size = 0;
    const Bytes bytes = hex("00 00 00 02 AA BB");
    Reader in(bytes);
    std::vector<Empty> empties;
    // Two bytes are declared, but reading such elements never uses any up, so the end would never
    // be reached. The exception type matters: std::out_of_range is a logic_error and would not
    // pass here.
    EXPECT_THROW(deserialize_dispatch(in, empties, no_struct_length), std::runtime_error);

    // With a struct length field an empty structure is its four zero bytes.
    const Bytes four_empties = hex("00 00 00 08 00 00 00 00 00 00 00 00");
    // Eight declared bytes at four per element give two elements. The vector from the failed read
    // is used again.
    Reader four_in(four_empties);
    deserialize_dispatch(four_in, empties, binding_properties);
    EXPECT_EQ(empties.size(), 2U);
}

// Four threads released together encode and decode values of their own
// with the one constant properties record, and read a cut payload each: the
// bytes, the values and the failure texts are those of a single thread.
TEST(Someip_deserializer, threads_sharing_the_properties_each_get_what_one_thread_gets)
{
    constexpr int threads = 4;
    std::vector<Composite> values;
    std::vector<Bytes> expected;
    std::string cut_failure;
    for (int t = 0; t < threads; ++t) {
        Composite value = sample_composite();
        value.tagged.counter = {static_cast<std::uint32_t>(t), true};
        value.meta["thread"] = std::string(static_cast<std::size_t>(t) * 40, 'x');
        // Texts of 0, 40, 80 and 120 characters, together with the counter, give every thread an
        // encoding of different length and content, so data mixed up between threads would show.
        expected.emplace_back();
        serialize_dispatch(expected.back(), value, binding_properties);
        values.push_back(std::move(value));
    }
    // Takes the reference text from the first value only. The cut payloads of the other threads
    // are expected to fail with the same words.
    try {
        (void)decode<Composite>(Bytes(expected[0].begin(), expected[0].end() - 1));
    } catch (const std::exception& error) {
        cut_failure = error.what();
    }
    // Had the cut payload been accepted, the text would be empty and the comparison in the threads
    // would pass without proving anything.
    ASSERT_FALSE(cut_failure.empty());

    const int rounds = nx::testing::rounds(200, 5000);
    std::latch start(threads);
    // Each thread writes just its own element. Separate int elements may be written concurrently
    // without a lock, which would not hold for std::vector<bool>.
    std::vector<int> wrong(threads, 0);
    {
        // The block ends by destroying the workers, and jthread joins on destruction. The counts
        // are thus read after all threads have finished, and the latch and the vectors outlive
        // their users.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            // The index is captured by copy because the loop changes t while earlier threads are
            // running.
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                const auto index = static_cast<std::size_t>(t);
                for (int i = 0; i < rounds; ++i) {
                    Bytes bytes;
                    serialize_dispatch(bytes, values[index], binding_properties);
                    Reader in(bytes);
                    Composite decoded;
                    deserialize_dispatch(in, decoded, binding_properties);
                    std::string failure;
                    try {
                        (void)decode<Composite>(Bytes(bytes.begin(), bytes.end() - 1));
                    } catch (const std::exception& error) {
                        failure = error.what();
                    }
                    // Adds one for a round with any deviation, however many of the three
                    // comparisons fail.
                    wrong[index] += bytes != expected[index] || !(decoded == values[index]) || failure != cut_failure;
                }
            });
        }
    }
    // Compares the whole vector, so a failure shows which thread went wrong and in how many
    // rounds.
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

} // namespace
} // namespace oz::com::someip::serialization::test
