/*
 * Checks how a request message is decoded and described as meta information, and how a message
 * handle relates to the message it was created from. The first two tests go through messages built
 * by one helper with fixed addresses, so the expected address strings follow from there. The last
 * one works through a handle and looks back at the original.
 */
#include "oz/dm/dcm/uds_message.h"

#include <gtest/gtest.h>

namespace oz::dm::dcm {
namespace {

Uds_message make(std::vector<std::uint8_t> payload, Target_address_type type = Target_address_type::physical)
{
    return Uds_message(0x0E80, 0x0001, type, std::move(payload), {7, 1});
}

TEST(Uds_message, payload_accessors)
{
    struct Case {
        std::vector<std::uint8_t> payload;
        std::uint8_t sid, sub_function, suppress;
        const char* meta;
    };
    // The accessors decode by position, whatever the service: 22 F1 90 has no sub-function, yet
    // its second byte 0xF1 splits into 0x71 (low seven bits) and a suppress bit of 1. An empty or
    // one-byte payload yields zeros.
    for (const Case& c : {Case{{}, 0, 0, 0, "FALSE"}, Case{{0x10, 0x83}, 0x10, 0x03, 1, "TRUE"},
                          Case{{0x3E}, 0x3E, 0, 0, "FALSE"}, Case{{0x22, 0xF1, 0x90}, 0x22, 0x71, 1, "TRUE"}}) {
        const Uds_message message = make(c.payload);
        EXPECT_EQ(message.get_sid(), c.sid);
        EXPECT_EQ(message.get_subfunction(), c.sub_function);
        EXPECT_EQ(message.get_suppress_positive_response(), c.suppress);
        // One past the end reads as 0 instead of throwing.
        EXPECT_EQ(message.at(c.payload.size()), 0);
        EXPECT_EQ(message.get_meta_info().at("SuppPosResponse"), c.meta);
    }
}

TEST(Uds_message, meta_information)
{
    Uds_message message = make({0x3E, 0x00}, Target_address_type::functional);
    EXPECT_EQ(message.get_meta_info().size(), 10U);
    // Addresses appear as lower-case hex without prefix or leading zeros: 0x0E80 becomes "e80".
    EXPECT_EQ(message.get_meta_info(),
              (Meta_info{{"DoIPLocalIP", ""}, {"DoIPLocalPort", ""}, {"DoIPRemoteIP", ""}, {"DoIPRemotePort", ""},
                         {"ProtocolId", ""}, {"RequestHandle", ""}, {"RequestType", "FUNC"}, {"SA", "e80"},
                         {"SuppPosResponse", "FALSE"}, {"TA", "1"}}));
    EXPECT_EQ(message.get_meta_info().at("SA"), "e80");
    EXPECT_EQ(message.get_meta_info().at("TA"), "1");
    EXPECT_EQ(message.get_meta_info().at("RequestType"), "FUNC");
    EXPECT_EQ(make({}).get_meta_info().at("RequestType"), "PHYS");

    // Ten entries make 9 the last valid index; the refused call must not add an entry.
    EXPECT_THROW(message.set_meta_info(10, "x"), std::out_of_range);
    EXPECT_EQ(message.get_meta_info().size(), 10U);
    message.set_meta_info(meta_protocol_id, "conversation_0");
    EXPECT_EQ(message.get_meta_info().at("ProtocolId"), "conversation_0");
    // An existing key is overwritten, a new one is added.
    message.add_meta_info({{"SA", "1"}, {"Other", "2"}});
    EXPECT_EQ(message.get_meta_info().at("SA"), "1");
    EXPECT_EQ(message.get_meta_info().at("Other"), "2");
}

TEST(Uds_message, handle_copies_and_reports_the_address_type)
{
    Uds_message original = make({0x22, 0xF1, 0x90}, static_cast<Target_address_type>(2));
    auto handle = Uds_message_handle::create(original);
    // Growing the payload through the handle must leave the original at three bytes.
    handle->get_payload().push_back(0x01);
    EXPECT_EQ(original.get_payload().size(), 3U);
    EXPECT_EQ(handle->get_ta_type(), Target_address_type::functional);
    EXPECT_EQ(handle->get_sa(), 0x0E80);
    handle->add_meta_info(std::make_shared<Meta_info>(Meta_info{{"DoIPLocalPort", "13400"}}));
    EXPECT_EQ(handle->get_message()->get_meta_info().at("DoIPLocalPort"), "13400");
}

} // namespace
} // namespace oz::dm::dcm
