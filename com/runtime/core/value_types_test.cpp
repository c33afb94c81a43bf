/*
 * Pins the visible rules of the runtime's small value types: ordering and hashing of ids,
 * ownership of payload bytes, the mapping between one-byte reply codes and Return_code, enum
 * values and the packed interface description. Most tests build their values in place, while three
 * fixtures run one body over a table of cases. The payload tests follow ownership through
 * use_count and a weak_ptr, so an extra copy of a pointer in them changes the expected numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nx/com/runtime/types.h"
#include "oz/com/connector/service_interface_description.h"

namespace {

using nx::com::runtime::Event_state;
using nx::com::runtime::Instance_id;
using nx::com::runtime::Method_result;
using nx::com::runtime::Payload_view;
using nx::com::runtime::Return_code;
using nx::com::runtime::Serialized_payload;
using nx::com::runtime::Service_id;

TEST(Instance_id_test, WildcardConstantsEqualStarText)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(Instance_id::Any, "*");
    EXPECT_STREQ(Instance_id::any, "*");
    EXPECT_STREQ(Instance_id::none, "");
    // The wildcard is ordinary text inside an id: built from the constant, a literal or a
    // std::string it compares equal, and the empty constant equals a default-constructed id.
    EXPECT_EQ(Instance_id{Instance_id::Any}, Instance_id{"*"});
    EXPECT_EQ(Instance_id{Instance_id::any}, Instance_id{std::string("*")});
    EXPECT_EQ(Instance_id{Instance_id::none}, Instance_id{});
    EXPECT_EQ(Instance_id{"abc"}.to_string(), "abc");
}

TEST(Instance_id_test, WildcardOrdersAsPlainText)
{
    // As bytes, "*" is 0x2A and "A" is 0x41, so the wildcard gets no special place in the order.
    // Equality does not treat it as a match for "1" either; matching is a separate rule.
    EXPECT_LT(Instance_id{""}, Instance_id{"*"});
    EXPECT_LT(Instance_id{"*"}, Instance_id{"A"});
    EXPECT_NE(Instance_id{"*"}, Instance_id{"1"});
}

// One pair of texts, where lower must sort strictly before higher in both id types.
struct Order_case {
    const char* lower;
    const char* higher;
};

class Id_order_test : public ::testing::TestWithParam<Order_case> {};

TEST_P(Id_order_test, ComparesBytewiseThenShorterFirst)
{
    const Order_case c = GetParam();
    EXPECT_LT(Service_id{c.lower}, Service_id{c.higher});
    // Checking the reverse direction catches a comparison that answers true both ways, which would
    // break ordered containers.
    EXPECT_FALSE(Service_id{c.higher} < Service_id{c.lower});
    EXPECT_NE(Service_id{c.lower}, Service_id{c.higher});
    EXPECT_LT(Instance_id{c.lower}, Instance_id{c.higher});
    EXPECT_FALSE(Instance_id{c.higher} < Instance_id{c.lower});
}

// Each pair isolates one rule. "a" is a prefix of "ab" and so sorts first; "ab" precedes "b"
// because the first differing byte decides before length does; "A" is 0x41 and "a" is 0x61. The
// pair 0x7F and 0x80 catches a comparison through signed char, where 0x80 would become -128 and
// sort first.
INSTANTIATE_TEST_SUITE_P(Texts, Id_order_test,
                         ::testing::Values(Order_case{"", "a"}, Order_case{"a", "ab"}, Order_case{"ab", "b"},
                                           Order_case{"A", "a"}, Order_case{"a", "a\x80"}, Order_case{"\x7f", "\x80"}));

TEST(Id_pair_test, PairKeysOrderLexicographically)
{
    using Key = std::pair<Service_id, Instance_id>;
    // The service decides first, so "a" wins although its instance "2" is the higher one; the
    // instance counts only when the services are equal, as in the next line.
    EXPECT_LT((Key{"a", "2"}), (Key{"ab", "1"}));
    EXPECT_LT((Key{"a", "1"}), (Key{"a", "2"}));

    // Keys are listed in reverse, each with its expected rank as the value, so reading 1, 2, 3
    // back shows that the map sorted by key.
    std::map<Key, int> keys{{{"ab", "1"}, 3}, {{"a", "2"}, 2}, {{"a", "1"}, 1}};
    std::vector<int> order;
    for (const auto& [key, value] : keys) {
        order.push_back(value);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Id_hash_test, HashesAsText)
{
    // Ties the id's hash to that of the same text in a std::string, so hashing anything besides
    // the characters would fail here.
    EXPECT_EQ(std::hash<Service_id>{}(Service_id{"svc"}), std::hash<std::string>{}("svc"));
    EXPECT_EQ(std::hash<Instance_id>{}(Instance_id{"7"}), std::hash<std::string>{}("7"));
    // Three ids go in and two stay: the repeated "a" is dropped only when hash and equality agree.
    std::unordered_set<Service_id> ids{"a", "b", "a"};
    EXPECT_EQ(ids.size(), 2u);
}

// The finders test the wildcard themselves; this is the rule they apply.
bool matches(const Service_id& wanted_service, const Instance_id& wanted_instance, const Service_id& service,
             const Instance_id& instance)
{
    // The wildcard counts only as the wanted instance; a "*" given as a service is compared as
    // plain text.
    return wanted_service == service &&
        (wanted_instance == Instance_id{Instance_id::any} || wanted_instance == instance);
}

TEST(Id_match_test, WildcardMatchesEveryInstanceOfTheSameServiceOnly)
{
    EXPECT_TRUE(matches("S", "*", "S", "1"));
    EXPECT_TRUE(matches("S", "*", "S", "2"));
    EXPECT_FALSE(matches("S", "*", "T", "1"));
    EXPECT_TRUE(matches("S", "1", "S", "1"));
    EXPECT_FALSE(matches("S", "1", "S", "2"));
}

// Puts the content under shared ownership, so that the payload tests can count its owners.
std::shared_ptr<std::vector<std::uint8_t>> bytes(std::vector<std::uint8_t> content)
{
    return std::make_shared<std::vector<std::uint8_t>>(std::move(content));
}

TEST(Payload_test, EmptyPayloadHasTypeZeroAndNoOwner)
{
    Serialized_payload payload;
    EXPECT_EQ(payload.serialization_type, 0u);
    EXPECT_EQ(payload.payload.buffer, nullptr);
    EXPECT_EQ(payload.payload.begin, nullptr);
    EXPECT_EQ(payload.payload.end, nullptr);
    // With no buffer behind it, the view must still answer size() and empty() from its null
    // pointers.
    EXPECT_EQ(payload.payload.size(), 0u);
    EXPECT_TRUE(payload.payload.empty());
}

TEST(Payload_test, CopyKeepsBytesAliveAfterReceiverDropsItsReference)
{
    auto received = bytes({1, 2, 3, 4, 5});
    std::weak_ptr<std::vector<std::uint8_t>> watch = received;
    Serialized_payload copy;
    {
        // The end pointer is exclusive: offsets 1 to 3 of the five bytes are in view, which are
        // the values 2, 3 and 4.
        Serialized_payload from_frame{0, Payload_view{received, received->data() + 1, received->data() + 4}};
        received.reset();
        copy = from_frame;
        // The owners are from_frame and copy; received has let go and watch does not count.
        EXPECT_EQ(from_frame.payload.buffer.use_count(), 2);
    }
    // from_frame ended with the block, so copy alone keeps the vector. ASSERT stops the test if it
    // is gone, because the checks below read through raw pointers into it.
    ASSERT_FALSE(watch.expired());
    ASSERT_EQ(copy.payload.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(copy.payload.begin, copy.payload.end), (std::vector<std::uint8_t>{2, 3, 4}));
    // Overwriting the last owner has to release the old buffer, not just reset the pointers into
    // it.
    copy = Serialized_payload{};
    EXPECT_TRUE(watch.expired());
}

TEST(Payload_test, MoveTransfersTheReferenceAndEmptiesTheSource)
{
    auto buffer = bytes({9, 8});
    // A view made from the buffer alone spans the whole vector and adds an owner, making two with
    // the local variable.
    Payload_view source{buffer};
    EXPECT_EQ(source.size(), 2u);
    EXPECT_EQ(buffer.use_count(), 2);

    Serialized_payload moved_from{7, source};
    // The owners are buffer, source and the payload inside moved_from.
    EXPECT_EQ(buffer.use_count(), 3);
    Serialized_payload target = std::move(moved_from);
    // Still 3, because a move hands the reference on; a copy would make it 4.
    EXPECT_EQ(buffer.use_count(), 3);
    EXPECT_EQ(target.serialization_type, 7u);
    EXPECT_EQ(target.payload.size(), 2u);
    // The moved-from view must lose its range together with its owner, or it would point into
    // bytes it no longer keeps alive.
    EXPECT_EQ(moved_from.payload.buffer, nullptr);
    EXPECT_EQ(moved_from.payload.size(), 0u);

    Payload_view assigned;
    assigned = std::move(source);
    // Now buffer, target and assigned own the vector, the last having taken over source's
    // reference.
    EXPECT_EQ(buffer.use_count(), 3);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(assigned.size(), 2u);
}

struct Reply_case {
    std::uint8_t reply_code;
    Return_code expected;
};

class Reply_code_test : public ::testing::TestWithParam<Reply_case> {};

TEST_P(Reply_code_test, MapsToReturnCode)
{
    const Reply_case c = GetParam();
    // The cast to int makes a failure print a number, as a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(nx::com::runtime::return_code_from_reply_code(c.reply_code), c.expected)
        << "reply code " << static_cast<int>(c.reply_code);
}

// The cases sit on both sides of each edge: 0x3F is the last application error and 0x40 a plain
// error, 0x81 and 0x82 are rejections between the plain errors 0x80 and 0x83, and 0xFD is the last
// code before the two for an unavailable service.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Reply_code_test,
    ::testing::Values(Reply_case{0x00, Return_code::ok}, Reply_case{0x01, Return_code::application_error},
                      Reply_case{0x3F, Return_code::application_error}, Reply_case{0x40, Return_code::error},
                      Reply_case{0x80, Return_code::error}, Reply_case{0x81, Return_code::call_rejected},
                      Reply_case{0x82, Return_code::call_rejected}, Reply_case{0x83, Return_code::error},
                      Reply_case{0x86, Return_code::error}, Reply_case{0x8A, Return_code::error},
                      Reply_case{0xFD, Return_code::error}, Reply_case{0xFE, Return_code::service_not_available},
                      Reply_case{0xFF, Return_code::service_not_available}));

TEST(Reply_code_test, EveryCodeFallsInExactlyTheDocumentedClass)
{
    // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would
    // never end.
    for (int code = 0; code <= 0xFF; ++code) {
        // Stays in force for codes no branch claims: 0x40 to 0xFD, apart from 0x81 and 0x82.
        Return_code expected = Return_code::error;
        if (code == 0) {
            expected = Return_code::ok;
        } else if (code <= 0x3F) {
            expected = Return_code::application_error;
        } else if (code == 0x81 || code == 0x82) {
            expected = Return_code::call_rejected;
        } else if (code >= 0xFE) {
            expected = Return_code::service_not_available;
        }
        EXPECT_EQ(nx::com::runtime::return_code_from_reply_code(static_cast<std::uint8_t>(code)), expected) << code;
    }
}

// One result as a server gives it, with the reply byte it must turn into.
struct Server_reply_case {
    Return_code code;
    std::uint8_t application_code;
    std::uint8_t expected;
};

class Server_reply_code_test : public ::testing::TestWithParam<Server_reply_case> {};

TEST_P(Server_reply_code_test, MapsResultToReplyCode)
{
    const Server_reply_case c = GetParam();
    EXPECT_EQ(nx::com::runtime::reply_code_from_return_code(c.code, c.application_code), c.expected);
}

// The application code matters only with application_error: beside ok the 9 is dropped and the
// reply is 0x00. Several results share 0x80, among them illegal_state, start_failed and the number
// 4 cast to the enum, so the receiving side can read them only as a plain error.
INSTANTIATE_TEST_SUITE_P(AllCodes, Server_reply_code_test,
                         ::testing::Values(Server_reply_case{Return_code::ok, 9, 0x00},
                                           Server_reply_case{Return_code::application_error, 5, 5},
                                           Server_reply_case{Return_code::application_error, 0x3F, 0x3F},
                                           Server_reply_case{Return_code::error, 0, 0x80},
                                           Server_reply_case{Return_code::illegal_state, 0, 0x80},
                                           Server_reply_case{static_cast<Return_code>(4), 0, 0x80},
                                           Server_reply_case{Return_code::service_not_available, 0, 0xFF},
                                           Server_reply_case{Return_code::call_rejected, 0, 0x82},
                                           Server_reply_case{Return_code::start_failed, 0, 0x80}));

TEST(Return_code_test, ValuesAndSizesAreTheWireOnes)
{
    static_assert(sizeof(Return_code) == 1);
    static_assert(sizeof(Event_state) == 1);
    static_assert(sizeof(nx::com::runtime::Client::Service_state) == 1);
    // Each number is pinned separately, because an enumerator inserted in the middle could shift
    // the later ones while code that uses the names still compiled.
    EXPECT_EQ(static_cast<int>(Return_code::ok), 0);
    EXPECT_EQ(static_cast<int>(Return_code::application_error), 1);
    EXPECT_EQ(static_cast<int>(Return_code::error), 2);
    EXPECT_EQ(static_cast<int>(Return_code::illegal_state), 3);
    EXPECT_EQ(static_cast<int>(Return_code::service_not_available), 5);
    EXPECT_EQ(static_cast<int>(Return_code::call_rejected), 6);
    EXPECT_EQ(static_cast<int>(Return_code::start_failed), 7);
    using State = nx::com::runtime::Client::Service_state;
    EXPECT_EQ(static_cast<int>(State::disconnected), 0);
    EXPECT_EQ(static_cast<int>(State::connected), 1);
    EXPECT_EQ(static_cast<int>(State::offered), 2);
    EXPECT_EQ(static_cast<int>(State::not_offered), 3);
}

TEST(Method_result_test, DefaultIsOkWithEmptyPayload)
{
    Method_result result;
    // A result nobody has filled in reads as success, so a failure has to be set explicitly.
    EXPECT_EQ(result.return_code, Return_code::ok);
    EXPECT_EQ(result.reply_code, 0);
    EXPECT_EQ(result.payload.serialization_type, 0u);
    EXPECT_TRUE(result.payload.payload.empty());
}

TEST(Event_state_test, PrintsNamesAndUnknown)
{
    EXPECT_STREQ(nx::com::runtime::to_string(Event_state::not_subscribed), "not subscribed");
    EXPECT_STREQ(nx::com::runtime::to_string(Event_state::subscribed), "subscribed");
    // A number without a name must still give printable text; 2 comes right after the named states
    // and 0xFF is the largest a byte holds.
    EXPECT_STREQ(nx::com::runtime::to_string(static_cast<Event_state>(2)), "unknown");
    EXPECT_STREQ(nx::com::runtime::to_string(static_cast<Event_state>(0xFF)), "unknown");
}

TEST(Service_interface_description_test, SplitsTheConstantIntoHalves)
{
    // The upper 16 bits are the method bound and the lower 16 the event bound, so 0x00020000 means
    // two methods and no events. Below, 196610 is 3 * 65536 + 2, giving 3 and 2, and value() must
    // pack both halves back into the same number.
    const oz::com::connector::Service_interface_description two_methods = 0x00020000u;
    EXPECT_EQ(two_methods.event_id_bound, 0);
    EXPECT_EQ(two_methods.method_id_bound, 2);
    const oz::com::connector::Service_interface_description mixed = 196610u;
    EXPECT_EQ(mixed.event_id_bound, 2);
    EXPECT_EQ(mixed.method_id_bound, 3);
    EXPECT_EQ(mixed.value(), 196610u);
    EXPECT_EQ(oz::com::connector::Service_interface_description{}.value(), 0u);
    static_assert(sizeof(oz::com::connector::Service_interface_description) == 4);
}

TEST(Method_call_mode_test, ExportedTagsSelectOverloads)
{
    // The two tags are distinct types, so the overload is picked at compile time; the returned 1
    // or 2 reveals which one ran.
    struct Caller {
        int call(nx::com::runtime::Method_call_mode::Normal_tag) { return 1; }
        int call(nx::com::runtime::Method_call_mode::Fire_and_forget_tag) { return 2; }
    } caller;
    EXPECT_EQ(caller.call(nx::com::runtime::Method_call_mode::t_normal), 1);
    EXPECT_EQ(caller.call(nx::com::runtime::Method_call_mode::t_fire_and_forget), 2);
}

TEST(Connector_configuration_test, CopiesKeepAllFields)
{
    nx::com::runtime::Server_connector_configuration server{"svc", {3, 0}, 0x00010002u};
    // Built from the server's fields rather than from fresh literals, so the checks below see
    // whether each value survived both steps.
    nx::com::runtime::Client_connector_configuration client{server.service_id, server.serialization_types,
                                                            server.interface_description};
    EXPECT_EQ(client.service_id, Service_id{"svc"});
    // The vector comparison includes order: {0, 3} would fail.
    EXPECT_EQ(client.serialization_types, (std::vector<std::uint32_t>{3, 0}));
    // 0x00010002 holds 1 in its upper half and 2 in its lower, so swapped halves would show up
    // here.
    EXPECT_EQ(client.interface_description.method_id_bound, 1);
    EXPECT_EQ(client.interface_description.event_id_bound, 2);
}

} // namespace
