/*
 * Runs NmConfigReader on JSON text derived from a valid base document and checks how a read ends:
 * accepted, refused with a fatal log message, or stopped by a JSON library exception. Tests load
 * the base, change the parsed tree and serialise it again for read_text, which captures the log
 * and turns the exception into a name, so every ending can be compared as plain data. The table
 * test takes its changes from a second file; the others edit fields directly and inspect the
 * filled NmConfig.
 */
#include <gtest/gtest.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include "config.h"
#include "nx/testing/log_capture.h"

namespace oz::udpnm {
namespace {

using nlohmann::json;

// A file that is absent or malformed makes json::parse throw, so the calling test fails instead of
// going on with an empty document.
json load(const std::string& name)
{
    std::ifstream file(std::string(NM_TESTDATA) + "/" + name);
    return json::parse(file);
}

struct Outcome {
    // Stays false when the read throws, so look at exception first to tell a throw from a refusal.
    bool result = false;
    std::string exception; // "type_error", "parse_error", "out_of_range" or empty
    std::vector<std::string> fatal;
};

Outcome read_text(const std::string& text, NmConfig& config)
{
    // Must exist before the read starts, or the reader's messages would not be among the records
    // examined below.
    nx::testing::Log_capture log;
    Outcome outcome;
    std::istringstream stream(text);
    try {
        outcome.result = NmConfigReader{}.read_config(stream, config);
    } catch (const json::type_error&) {
        outcome.exception = "type_error";
    } catch (const json::parse_error&) {
        outcome.exception = "parse_error";
    } catch (const json::out_of_range&) {
        outcome.exception = "out_of_range";
    }
    // Only fatal records are kept, so messages of other levels cannot upset the exact comparisons
    // in the table test.
    for (const auto& record : log.records())
        if (record.level == ara::log::LogLevel::kFatal)
            outcome.fatal.push_back(record.text);
    return outcome;
}

Outcome read_json(const json& document, NmConfig& config) { return read_text(document.dump(), config); }

// Paths are JSON pointers. The document is taken by value, so the caller's base stays unchanged
// for the next case. Removals come first, and removing an array element shifts those behind it:
// after index 1 is gone, the old index 2 is addressed as 1 by any later path of the same case.
json apply_case(json document, const json& change)
{
    if (change.contains("remove"))
        for (const auto& path : change["remove"]) {
            json::json_pointer pointer(path.get<std::string>());
            auto& parent = document[pointer.parent_pointer()];
            if (parent.is_array())
                parent.erase(std::stoul(pointer.back()));
            else
                parent.erase(pointer.back());
        }
    if (change.contains("set"))
        for (const auto& [path, value] : change["set"].items()) {
            json::json_pointer pointer(path);
            // Assigning through a pointer adds a key that is absent as well as replacing one. A
            // $copy value is looked up in the document as changed so far, so it sees the removals
            // and earlier sets.
            document[pointer] = value.is_object() && value.contains("$copy")
                ? document[json::json_pointer(value["$copy"].get<std::string>())]
                : value;
        }
    return document;
}

// Each case changes the valid base configuration in one way; the result and
// the one fatal message (if any) are pinned in the table.
TEST(Config_reader, cases_give_their_exact_errors)
{
    const json base = load("base.json");
    for (const auto& change : load("config_cases.json")) {
        SCOPED_TRACE(change["name"].get<std::string>());
        NmConfig config;
        const auto document = apply_case(base, change);
        std::string text = document.dump();
        // Text behind the closing brace has no place in a JSON tree, so it can only be added after
        // serialising.
        if (change.contains("text_suffix"))
            text += change["text_suffix"].get<std::string>();
        const Outcome outcome = read_text(text, config);
        if (change.contains("exception")) {
            EXPECT_EQ(outcome.exception, change["exception"].get<std::string>());
            EXPECT_TRUE(outcome.fatal.empty());
        } else if (change.contains("error")) {
            EXPECT_EQ(outcome.exception, "");
            EXPECT_FALSE(outcome.result);
            // Comparing whole vectors also fails the case if a second fatal message appears.
            EXPECT_EQ(outcome.fatal, std::vector<std::string>{change["error"].get<std::string>()});
        } else {
            EXPECT_EQ(outcome.exception, "");
            EXPECT_TRUE(outcome.result);
            EXPECT_TRUE(outcome.fatal.empty());
        }
    }
}

TEST(Config_reader, fills_the_model_from_the_base_file)
{
    NmConfig config;
    ASSERT_TRUE(read_json(load("base.json"), config).result);
    EXPECT_EQ(config.IPV, 4);
    EXPECT_EQ(config.NetworkModeExitNotification, 1);
    // ASSERT stops the test here, since the indexing below needs both channels to exist.
    ASSERT_EQ(config.channels.size(), 2u);
    const auto& first = config.channels[0];
    EXPECT_EQ(first.rx_socket.Direction, 0);
    EXPECT_EQ(first.rx_socket.Device, "lo");
    EXPECT_EQ(first.rx_socket.SourceDevice, "lo"); // copied from Device
    EXPECT_EQ(first.tx_socket.PDUHeaderSize, 8);
    EXPECT_EQ(first.tx_socket.ByteOrder, 1);
    EXPECT_EQ(first.tx_socket.PDUId, 5u);
    EXPECT_EQ(first.NodeId, 17);
    EXPECT_EQ(first.user_data_length, 6);
    // Listed transmit first: swapped into place.
    const auto& second = config.channels[1];
    EXPECT_EQ(second.rx_socket.Direction, 0);
    EXPECT_EQ(second.tx_socket.Direction, 1);
    EXPECT_EQ(second.rx_socket.PDUHeaderSize, 0);
    EXPECT_EQ(second.rx_socket.PDULengthPos, 4);
    EXPECT_EQ(second.rx_socket.ByteOrder, 0);
    EXPECT_EQ(second.rx_socket.MulticastHops, 255);
    ASSERT_EQ(config.pn_configs.size(), 2u);
    EXPECT_EQ(config.pn_configs.back().Id, 9);
    EXPECT_EQ(config.pn_configs.front().channel_ids, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(config.pn_filter_masks, (std::list<std::uint16_t>{3}));
}

TEST(Config_reader, narrows_numbers_and_keeps_empty_source_device)
{
    auto document = load("base.json");
    // Only the low eight bits are kept: 300 - 256 = 44, the value expected below.
    document["udpnm"]["AdaptiveUdpNmChanConfig"][0]["TxPduId"] = 300;
    document["udpnm"]["AdaptiveUdpNmChanConfig"][0]["UserTxPduId"] = 300;
    // Confirmations come under the narrowed id.
    document["udpnm"]["AdaptiveUdpNmChanConfig"][0]["TxConfPduId"] = 44;
    // A SourceDevice that is present but empty is kept as it is and does not take over Device.
    document["udpnm"]["SOCKET_WRAPPER_CONFIG"][0]["SourceDevice"] = "";
    document["udpnm"]["SOCKET_WRAPPER_CONFIG"][1]["PDUHeader"] = json::object();
    NmConfig config;
    ASSERT_TRUE(read_json(document, config).result);
    EXPECT_EQ(config.channels[0].TxPduId, 44);
    EXPECT_EQ(config.channels[0].rx_socket.SourceDevice, "");
    EXPECT_EQ(config.channels[0].tx_socket.PDUHeaderSize, 0);
}

TEST(Config_reader, user_data_ends_where_partial_network_information_begins)
{
    struct Case {
        bool pn;
        int udfb;
        int expected;
    };
    // With partial networks on, user data starting at 2 stops at offset 4, giving 2 bytes.
    // Starting at 5 is already past that offset, so it runs to the end of the PDU at 8, giving 3.
    // With them off the offset is ignored: 8 - 2 = 6.
    for (const auto& c : {Case{true, 2, 2}, Case{true, 5, 3}, Case{false, 2, 6}}) {
        auto document = load("base.json");
        auto& channel = document["udpnm"]["AdaptiveUdpNmChanConfig"][0];
        channel["PnEnabled"] = c.pn;
        channel["UDFBPos"] = c.udfb;
        document["udpnm"]["PnInfoOffset"] = 4;
        NmConfig config;
        ASSERT_TRUE(read_json(document, config).result) << c.udfb;
        EXPECT_EQ(config.channels[0].user_data_length, c.expected) << c.pn << " " << c.udfb;
    }
}

TEST(Config_reader, lists_given_as_objects_are_walked_in_key_order)
{
    auto document = load("base.json");
    auto& sockets = document["udpnm"]["SOCKET_WRAPPER_CONFIG"];
    // The keys sort in the former array order, so channel 1 still gets its sockets from c and d.
    // The object is built from copies before it replaces the array that sockets refers to.
    json as_object = {{"a", sockets[0]}, {"b", sockets[1]}, {"c", sockets[2]}, {"d", sockets[3]}};
    sockets = as_object;
    NmConfig config;
    ASSERT_TRUE(read_json(document, config).result);
    EXPECT_EQ(config.channels[1].rx_socket.MulticastGroup, "239.0.0.2");
}

} // namespace
} // namespace oz::udpnm
