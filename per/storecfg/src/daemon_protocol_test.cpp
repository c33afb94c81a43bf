/*
 * Pins the texts, numbers and error behaviour of the protocol tables, the update methods, the JSON
 * member lookup and the overflow message. The tests do not depend on one another's order, because
 * they only read the process-wide tables.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "configuration_helper/daemon_protocol_definitions.h"
#include "configuration_helper/json_get_value_by_key.h"
#include "oz/plk/core/overflow_message.h"

#include <nlohmann/json.hpp>

namespace {

using namespace configuration_helper::daemon_protocol_definitions;
using w = daemon_protocol_enum;

TEST(DaemonProtocolMap, HoldsExactlyTheWordTable)
{
    // Plain numbers stand here instead of enumerator names so that a shifted value is noticed. A
    // new word inserted between ok and nok would take the value 2, and the row for "Nok" would
    // fail.
    const std::vector<std::pair<unsigned, std::string>> expected{
        {0, "Response"},
        {1, "Ok"},
        {2, "Nok"},
        {3, "Key"},
        {4, "Data"},
        {5, "Cause"},
        {6, "Command"},
        {7, "UpdateMethod"},
        {8, "InitialDataHash"},
        {9, "IsReadOnly"},
        {10, "SetValue"},
        {11, "GetValue"},
        {12, "HasKey"},
        {13, "RemoveAllKeys"},
        {14, "RemoveKey"},
        {15, "GetAllKeys"},
        {16, "SyncToLocalStorage"},
        {17, "SetInitialValue"},
        {18, "GetInitialDataHash"},
        {19, "SetInitialDataHash"},
        {20, "Disconnect"},
        {21, "true"},
        {22, "false"},
        {23, "Has"},
        {24, "Not has"},
        {25, "type"},
        {26, "kvs"},
        {27, "app_id"},
        {28, "port_name"},
        {29, "flash_protection"},
        {30, "cache_enabled"},
        {31, "flush_limit"},
        {32, "FileDoesNotExist"},
        {33, "PhysicalStorageError"},
        {34, "FatalStorageError"},
        {35, "FileIsNotWriteable"},
        {36, "WriteLimitExceeded"},
        {37, "DatabaseAlreadyInUse"},
        {38, "CannotCreateNewThread"},
    };
    const auto& table = daemon_protocol_map();
    // The loop below finds missing or changed rows; only this count reveals an extra one.
    ASSERT_EQ(table.size(), 39U);
    std::set<std::string> texts;
    for (const auto& [value, text] : expected) {
        const auto word = static_cast<w>(value);
        // Checked before at(), which would otherwise end the test with an exception that does not
        // tell the missing number.
        ASSERT_EQ(table.count(word), 1U) << value;
        EXPECT_EQ(table.at(word), text) << value;
        EXPECT_EQ(daemon_protocol_text(word), text);
        texts.insert(text);
    }
    // The set drops duplicates, so a text shared by two words would bring the size below 39.
    EXPECT_EQ(texts.size(), 39U) << "texts must be distinct";
    EXPECT_EQ(&daemon_protocol_map(), &table);
}

TEST(DaemonProtocolMap, ValueOutsideTheTableHasEmptyTextAndLeavesTableAlone)
{
    EXPECT_EQ(daemon_protocol_text(w::unknown), "");
    EXPECT_EQ(daemon_protocol_text(static_cast<w>(200)), "");
    // A lookup that inserted its word would have raised this count.
    EXPECT_EQ(daemon_protocol_map().size(), 39U);
}

TEST(UpdateMethod, TextsMapBothWays)
{
    const std::vector<std::pair<std::string, UpdateMethod>> table{
        {"Overwrite", UpdateMethod::overwrite},
        {"KeepExisting", UpdateMethod::keep_existing},
        {"Delete", UpdateMethod::delete_key},
    };
    for (const auto& [text, method] : table) {
        EXPECT_EQ(update_method_str_to_enum(text), method);
        EXPECT_EQ(update_method_map().at(method), text);
    }
    // The round trip above would still pass if the enumerators were reordered, so their numbers
    // are checked separately.
    EXPECT_EQ(static_cast<unsigned>(UpdateMethod::overwrite), 0U);
    EXPECT_EQ(static_cast<unsigned>(UpdateMethod::keep_existing), 1U);
    EXPECT_EQ(static_cast<unsigned>(UpdateMethod::delete_key), 2U);
    EXPECT_THROW(static_cast<void>(update_method_map().at(static_cast<UpdateMethod>(3))), std::out_of_range);
}

TEST(UpdateMethod, UnknownTextIsRejectedExactly)
{
    // The match is exact in case and length: "Delete " fails by its trailing space alone, and
    // "Keep" is not accepted as a prefix of "KeepExisting".
    for (const std::string text : {"overwrite", "", "Delete ", "Keep"}) {
        try {
            static_cast<void>(update_method_str_to_enum(text));
            ADD_FAILURE() << text;
        } catch (const std::out_of_range& error) {
            // The message ends with the rejected text, so for the empty one it stops right after
            // the colon and space.
            EXPECT_EQ(std::string(error.what()),
                      "update_method_str_to_enum(): unexpected update method for initial data: " + text);
        }
    }
}

TEST(JsonGetValueByKey, MemberOrDefault)
{
    using configuration_helper::json_get_value_by_key;
    const auto object = nlohmann::json::parse(R"({"s":"text","b":true,"n":null,"o":{"x":1},"i":5})");

    EXPECT_EQ(json_get_value_by_key<std::string>(object, "s"), "text");
    EXPECT_EQ(json_get_value_by_key<std::string>(object, "missing"), "");
    EXPECT_TRUE(json_get_value_by_key<bool>(object, "b"));
    EXPECT_FALSE(json_get_value_by_key<bool>(object, "missing"));
    EXPECT_EQ(json_get_value_by_key<nlohmann::json>(object, "o"), nlohmann::json::parse(R"({"x":1})"));
    EXPECT_TRUE(json_get_value_by_key<nlohmann::json>(object, "missing").is_null());

    // Not an object: defaults, whatever the member name.
    for (const auto& other : {nlohmann::json(), nlohmann::json::array({1}), nlohmann::json("s")}) {
        EXPECT_EQ(json_get_value_by_key<std::string>(other, "s"), "");
        EXPECT_FALSE(json_get_value_by_key<bool>(other, "b"));
        EXPECT_TRUE(json_get_value_by_key<nlohmann::json>(other, "o").is_null());
    }

    // Wrong JSON type: the library's own type error 302.
    try {
        static_cast<void>(json_get_value_by_key<std::string>(object, "i"));
        ADD_FAILURE();
    } catch (const nlohmann::json::type_error& error) {
        EXPECT_EQ(error.id, 302);
        // This wording belongs to the JSON library, so an update of the library that rephrases it
        // fails here.
        EXPECT_STREQ(error.what(), "[json.exception.type_error.302] type must be string, but is number");
    }
    EXPECT_THROW(static_cast<void>(json_get_value_by_key<bool>(object, "s")), nlohmann::json::type_error);
    // A member that is present but null does not count as missing: "missing" gives an empty string
    // above, while "n" throws.
    EXPECT_THROW(static_cast<void>(json_get_value_by_key<std::string>(object, "n")), nlohmann::json::type_error);
}

TEST(OverflowMessage, PrintsValueAsAStreamDoes)
{
    using oz::plk::core::detail::get_overflow_message;
    // The floating-point cases show a stream's default of six significant digits: 25600.123456 has
    // five before the point and keeps one after it, giving 25600.1, and 1e20 takes the exponent
    // form. std::to_string would print 25600.123456 instead.
    EXPECT_EQ(get_overflow_message(-5L), "Casting value '-5' would overflow");
    EXPECT_EQ(get_overflow_message(4294967296UL), "Casting value '4294967296' would overflow");
    EXPECT_EQ(get_overflow_message(1e20), "Casting value '1e+20' would overflow");
    EXPECT_EQ(get_overflow_message(25600.123456), "Casting value '25600.1' would overflow");
}

} // namespace
