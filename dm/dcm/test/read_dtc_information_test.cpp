/*
 * Sends ReadDTCInformation requests as raw bytes through the real 0x19 handler and compares both
 * ends: the bytes the tester gets back and the query that reached the event manager. A fake event
 * manager supplies the DTC records, and tests change its data, results or timing between requests.
 * The fixture ties the two together, and its run() takes a request through prepare, execute and
 * finish and turns the outcome into one byte string. The cancel test makes these three calls
 * itself, because execute has to block on a second thread while the test thread cancels.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dcm/service_handler/read_dtc_information/service_handler_0x19_read_dtc_information.h"
#include "dcm/test/fake_conversation.h"
#include "dcm/test/fake_event_manager.h"
#include "nx/testing/log_capture.h"

namespace oz::dm::dcm::service_handler::read_dtc_information {
namespace {

using namespace std::chrono_literals;
using testing::Fake_conversation;
using testing::Fake_event_manager;
using Bytes = std::vector<std::uint8_t>;

// The order of the members matters: the factory inside the handler is built from dem, so dem has
// to exist first, and the handler is given the address of table, so a Fixture is to be used in
// place and not moved.
struct Fixture {
    Fixture()
        : handler(std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), 0x19),
                  std::make_unique<subfunctions::Read_dtc_information_subfunction_factory>(dem))
    {
        std::map<std::uint8_t, services::Service_config> services;
        services.emplace(0x19, services::Service_config({}, {}));
        table = services::Service_table(std::move(services));
        handler.set_service_table(&table);
        // Comes back as the third byte of the list and count answers, or as the fourth for 0x17,
        // which puts the memory selection in front of it.
        dem.availability_mask = 0x7F;
        dem.records = {{0x123456, 0x09}, {0xABCDEF, 0x01}};
        // The first data byte is the record number. 0x123456 has two entries, records 1 and 2, so
        // that answers with several records can be checked; 0x654321 has no bytes and must not
        // show up in any answer.
        dem.extended = {{0x123456, 0x09, {0x01, 0xAA, 0xBB}}, {0x123456, 0x09, {0x02, 0xCC}},
                        {0x654321, 0x08, {}}};
    }
    // Gives the positive response, {0x7F, code} for a refusal, or no bytes when nothing was
    // answered. The conversation is used again for the next request, so both lists are emptied
    // first.
    Bytes run(Bytes request)
    {
        conversation.request->get_payload() = std::move(request);
        conversation.positive.clear();
        conversation.negative.clear();
        handler.prepare_context(conversation);
        handler.execute(conversation);
        handler.finish_request(conversation);
        EXPECT_LE(conversation.positive.size() + conversation.negative.size(), 1U);
        if (!conversation.positive.empty()) {
            return conversation.positive[0];
        }
        return conversation.negative.empty() ? Bytes{} : Bytes{0x7F, conversation.negative[0]};
    }
    nx::testing::Log_capture log;
    Fake_event_manager dem;
    services::Service_table table;
    Service_handler_0x19_read_dtc_information handler;
    Fake_conversation conversation{{}};
};

TEST(Read_dtc_information, reports_and_what_the_event_manager_was_asked)
{
    struct Case {
        Bytes request;
        Bytes answer;
        std::uint8_t status_mask;
        std::uint16_t origin;
    };
    // The fake returns all its records whatever the mask: 0xABCDEF has status 0x01, which shares
    // no bit with mask 0x08, and is listed all the same. So the mask is checked in the recorded
    // filter, not by the records that come back. Request 0x82 is answered as 0x02, its top bit
    // removed, and the count ends in 0x00 0x02, the two records with the high byte first.
    const std::vector<Case> lists{
        {{0x19, 0x01, 0x08}, {0x59, 0x01, 0x7F, 0x01, 0x00, 0x02}, 0x08, 1},
        {{0x19, 0x02, 0x08}, {0x59, 0x02, 0x7F, 0x12, 0x34, 0x56, 0x09, 0xAB, 0xCD, 0xEF, 0x01}, 0x08, 1},
        {{0x19, 0x82, 0x08}, {0x59, 0x02, 0x7F, 0x12, 0x34, 0x56, 0x09, 0xAB, 0xCD, 0xEF, 0x01}, 0x08, 1},
        {{0x19, 0x0A}, {0x59, 0x0A, 0x7F, 0x12, 0x34, 0x56, 0x09, 0xAB, 0xCD, 0xEF, 0x01}, 0, 1},
        {{0x19, 0x0F, 0xFF}, {0x59, 0x0F, 0x7F, 0x12, 0x34, 0x56, 0x09, 0xAB, 0xCD, 0xEF, 0x01}, 0xFF, 2},
        {{0x19, 0x13, 0xFF}, {0x59, 0x13, 0x7F, 0x12, 0x34, 0x56, 0x09, 0xAB, 0xCD, 0xEF, 0x01}, 0xFF, 4},
        {{0x19, 0x15}, {0x59, 0x15, 0x7F, 0x12, 0x34, 0x56, 0x09, 0xAB, 0xCD, 0xEF, 0x01}, 0, 3},
        {{0x19, 0x17, 0xFF, 0x05}, {0x59, 0x17, 0x05, 0x7F, 0x12, 0x34, 0x56, 0x09, 0xAB, 0xCD, 0xEF, 0x01}, 0xFF,
         0x0105},
    };
    Fixture f;
    for (const auto& c : lists) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        // Emptied for each case, so that a size of 1 afterwards means this request asked the event
        // manager exactly once.
        f.dem.filters.clear();
        EXPECT_EQ(f.run(c.request), c.answer);
        ASSERT_EQ(f.dem.filters.size(), 1U);
        // Requests without a mask byte, 0x0A and 0x15, must ask with mask 0. For 0x17 the memory
        // byte goes into the origin: 0x05 becomes 0x0105.
        EXPECT_EQ(f.dem.filters[0].status_mask, c.status_mask);
        EXPECT_EQ(f.dem.filters[0].dtc_origin, c.origin);
        EXPECT_EQ(f.dem.filters[0].dtc_format, 1);
    }

    struct Extended_case {
        Bytes request;
        Bytes answer;
        dem::Dem_extended_data_request_type asked;
    };
    // Here too the fake hands out every entry: the request for record 0x01 under 0x10 is also
    // answered with record 0x02, so the number asked for shows only in asked. Under 0x16 the
    // record number stands once at the front and is dropped from each entry: {0x01, 0xAA, 0xBB}
    // appears as 0xAA 0xBB behind its DTC and status.
    const std::vector<Extended_case> extended{
        {{0x19, 0x06, 0x12, 0x34, 0x56, 0xFF},
         {0x59, 0x06, 0x12, 0x34, 0x56, 0x09, 0x01, 0xAA, 0xBB, 0x02, 0xCC},
         {0x123456, 1, 1, 0xFF}},
        {{0x19, 0x10, 0x12, 0x34, 0x56, 0x01},
         {0x59, 0x10, 0x12, 0x34, 0x56, 0x09, 0x01, 0xAA, 0xBB, 0x02, 0xCC},
         {0x123456, 1, 2, 0x01}},
        {{0x19, 0x19, 0x12, 0x34, 0x56, 0x01, 0x05},
         {0x59, 0x19, 0x05, 0x12, 0x34, 0x56, 0x09, 0x01, 0xAA, 0xBB, 0x02, 0xCC},
         {0x123456, 1, 0x0105, 0x01}},
        // By record number: every DTC is asked for (all DTCs, not DTC 0);
        // a DTC without a memory entry (no bytes) is left out.
        {{0x19, 0x16, 0x01},
         {0x59, 0x16, 0x01, 0x12, 0x34, 0x56, 0x09, 0xAA, 0xBB, 0x12, 0x34, 0x56, 0x09, 0xCC},
         {0xFFFFFF, 1, 1, 0x01}},
    };
    for (const auto& c : extended) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        f.dem.extended_requests.clear();
        EXPECT_EQ(f.run(c.request), c.answer);
        ASSERT_EQ(f.dem.extended_requests.size(), 1U);
        // The second field of the request type is filled in the table but not compared.
        const auto& asked = f.dem.extended_requests[0];
        EXPECT_EQ(asked.dtc, c.asked.dtc);
        EXPECT_EQ(asked.dtc_origin, c.asked.dtc_origin);
        EXPECT_EQ(asked.record_number, c.asked.record_number);
    }
}

TEST(Read_dtc_information, records_of_several_dtcs_stand_each_under_their_own_dtc)
{
    Fixture f;
    // Two entries in a row for 0x111111 must share one header: 0x11 0x11 0x11 0x09, then 0x01 0xAA
    // and 0x02 0xBB. 0x333333 has no data and must leave no header behind, not even its status
    // 0x2F.
    f.dem.extended = {{0x111111, 0x09, {0x01, 0xAA}}, {0x111111, 0x09, {0x02, 0xBB}}, {0x222222, 0x08, {0x01, 0xCC}},
                      {0x333333, 0x2F, {}}, {0x444444, 0x01, {0x02, 0xDD}}};
    // Neither value is a DTC the fake holds, so the DTC in front of each block can only have come
    // from the entry itself, never from the request.
    for (const Bytes& dtc : {Bytes{0xFF, 0xFF, 0xFF}, Bytes{0x10, 0x00, 0x00}}) {
        for (const std::uint8_t sub_function : {0x06, 0x10}) {
            Bytes request{0x19, sub_function};
            request.insert(request.end(), dtc.begin(), dtc.end());
            request.push_back(0xFF);
            SCOPED_TRACE(::testing::PrintToString(request));
            EXPECT_EQ(f.run(request), (Bytes{0x59, sub_function, 0x11, 0x11, 0x11, 0x09, 0x01, 0xAA, 0x02, 0xBB, 0x22,
                                             0x22, 0x22, 0x08, 0x01, 0xCC, 0x44, 0x44, 0x44, 0x01, 0x02, 0xDD}));
        }
    }
}

TEST(Read_dtc_information, refusals)
{
    Fixture f;
    struct Case {
        Bytes request;
        Uds_response_code_type code;
    };
    // Too short and too long are both refused with 0x13, and an unsupported subfunction with 0x12.
    // {0x19, 0x03} gets 0x12 although it has no parameters, so the subfunction is looked up before
    // the length is judged.
    for (const auto& c : std::vector<Case>{{{0x19}, 0x13},
                                           {{0x19, 0x03}, 0x12},
                                           {{0x19, 0x01, 0x08, 0x00}, 0x13},
                                           {{0x19, 0x02}, 0x13},
                                           {{0x19, 0x06, 0x12, 0x34, 0x56}, 0x13},
                                           {{0x19, 0x17, 0xFF}, 0x13}}) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        EXPECT_EQ(f.run(c.request), (Bytes{0x7F, c.code}));
    }
    EXPECT_TRUE(f.log.contains(ara::log::LogLevel::kWarn, "Service_handler_0x19_read_dtc_information::run: Subfunction 3 "
                                                          "not supported"));
    EXPECT_TRUE(f.log.contains_text("Report_number_of_dtc::verify: Subfunction 1 Expected message size 4 != 3"));
    EXPECT_TRUE(f.log.contains_text("Report_dtc_extended_data::verify: Subfunction 6 Expected message size 6 != 5"));

    // From here on the requests are well formed and the refusal comes from the event manager's
    // result. Lists and counts take report_result, record reports take extended_result; either
    // failure becomes 0x31.
    f.dem.report_result = dem::Dem_report_dtc_return_type::dem_wrong_dtcorigin;
    EXPECT_EQ(f.run({0x19, 0x0F, 0xFF}), (Bytes{0x7F, 0x31}));
    f.dem.extended_result = dem::Dem_extended_data_return_type::dem_not_ok;
    EXPECT_EQ(f.run({0x19, 0x06, 0x12, 0x34, 0x56, 0x07}), (Bytes{0x7F, 0x31}));

    // An event manager that drops its promise unset is a general reject,
    // for the counting, the listing and the record reports alike.
    f.dem.abandon = true;
    // The failing results set above are still in place, so 0x10 instead of 0x31 shows that a
    // dropped promise is told apart from a result that reports an error.
    for (const Bytes& request : {Bytes{0x19, 0x01, 0x08}, Bytes{0x19, 0x02, 0x08}, Bytes{0x19, 0x06, 0x12, 0x34, 0x56, 0x01}}) {
        SCOPED_TRACE(::testing::PrintToString(request));
        EXPECT_EQ(f.run(request), (Bytes{0x7F, 0x10}));
    }
}

// The report's output belongs to the request, not to a frame a cancel
// unwinds: the event manager fills it after the request has gone.
TEST(Read_dtc_information, a_cancel_answers_nothing_and_the_late_answer_lands_safely)
{
    Fixture f;
    // At three DTC bytes and a status byte each, the 500 records make 2000 bytes of report, all to
    // be delivered after the request has ended.
    f.dem.records.assign(500, {0x010203, 0x01});
    // Must come before the worker starts, or the event manager could answer ahead of the cancel.
    f.dem.hold();
    f.conversation.request->get_payload() = {0x19, 0x02, 0xFF};
    f.handler.prepare_context(f.conversation);
    std::jthread worker([&] {
        f.handler.execute(f.conversation);
        f.handler.finish_request(f.conversation);
    });
    // Waits until the query has reached the event manager. A cancel before that would end the
    // request without any output left to be filled later.
    while (f.dem.calls() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    auto done = f.handler.cancel(f.conversation);
    // The event manager is still held at this point, so a ready future shows that the cancel does
    // not wait for its answer.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(f.conversation.positive.empty());
    EXPECT_TRUE(f.conversation.negative.empty());
    f.dem.release();
    f.dem.records = {{0x123456, 0x09}};
    // The same handler has to serve the next request as usual, and the answer may hold its one
    // record only, nothing of the 500 delivered late.
    EXPECT_EQ(f.run({0x19, 0x02, 0xFF}), (Bytes{0x59, 0x02, 0x7F, 0x12, 0x34, 0x56, 0x09}));
}

} // namespace
} // namespace oz::dm::dcm::service_handler::read_dtc_information
