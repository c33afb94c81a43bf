#include "dcm/service_handler/read_dtc_information/subfunctions/report_subfunctions.h"

#include <algorithm>
#include <optional>
#include <string>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions {

namespace {

std::string decimal(unsigned value) { return std::to_string(value); }

void append_dtc(std::vector<std::uint8_t>& response, std::uint32_t dtc)
{
    response.push_back(static_cast<std::uint8_t>(dtc >> 16));
    response.push_back(static_cast<std::uint8_t>(dtc >> 8));
    response.push_back(static_cast<std::uint8_t>(dtc));
}

std::uint32_t dtc_of(const Uds_message& request)
{
    return static_cast<std::uint32_t>(request.at(2)) << 16 | static_cast<std::uint32_t>(request.at(3)) << 8 |
        request.at(4);
}

// A question whose output the event manager fills; shared with the shelf
// when the request stops waiting.
template <typename Request, typename Output, typename Result>
struct Question {
    Request request{};
    Output output{};
    std::future<Result> future;
};

// Waits for the question's answer; false when cancelled first, in which
// case the question is put on the shelf.
template <typename Q>
bool wait_for_answer(const std::shared_ptr<Q>& question, const context::Context& context, Abandoned_requests& shelf)
{
    if (wait_or_cancel(question->future, context)) {
        return true;
    }
    Q* raw = question.get();
    shelf.keep(question, [raw] {
        return raw->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    return false;
}

template <typename Run>
Uds_response_code_type guarded(const char* class_name, Run&& run)
{
    try {
        return run();
    } catch (const std::exception& e) {
        OZ_DM_LOG_ERROR(std::string(class_name) + "::run: Caught a \"" + e.what() + "\"exception");
    } catch (...) {
        OZ_DM_LOG_ERROR(std::string(class_name) + "::run: Caught an unknown exception");
    }
    return 0x10;
}

} // namespace

// ---- Report_number_of_dtc -------------------------------------------------

Uds_response_code_type Report_number_of_dtc::execute(conversation::Conversation& conversation,
                                                     std::vector<std::uint8_t>& response,
                                                     const context::Context& context)
{
    if (const auto code = verify(*conversation.get_request()); code != 0) {
        OZ_DM_LOG_INFO("Report_number_of_dtc::execute: Verification failed with NRC " + decimal(code));
        return code;
    }
    if (const auto code = run(conversation, response, context); code != 0) {
        OZ_DM_LOG_INFO("Report_number_of_dtc::execute: Run failed with NRC " + decimal(code));
        return code;
    }
    return 0;
}

Uds_response_code_type Report_number_of_dtc::verify(const Uds_message& request)
{
    const std::size_t length = request.get_payload().size();
    if (length != 3) {
        OZ_DM_LOG_WARN("Report_number_of_dtc::verify: Subfunction " + decimal(request.get_subfunction()) +
                       " Expected message size " + decimal(length) + " != 3");
        return 0x13;
    }
    return 0;
}

Uds_response_code_type Report_number_of_dtc::run(conversation::Conversation& conversation,
                                                 std::vector<std::uint8_t>& response, const context::Context& context)
{
    const Uds_message& request = *conversation.get_request();
    using Q = Question<dem::Dem_dtc_filter_type, std::uint16_t, dem::Dem_report_dtc_return_type>;
    auto question = std::make_shared<Q>();
    question->request.status_mask = request.at(2);
    question->request.dtc_format = 1;
    question->request.dtc_origin = 1;
    OZ_DM_LOG_INFO("Report_number_of_dtc::run: call dem->report_number_of_dtc");
    return guarded("Report_number_of_dtc", [&]() -> Uds_response_code_type {
        question->future = dem.report_number_of_dtc(question->request, question->output);
        if (!wait_for_answer(question, context, abandoned)) {
            return 0;
        }
        if (const auto result = static_cast<unsigned>(question->future.get()); result != 0) {
            OZ_DM_LOG_WARN("Report_number_of_dtc::run: Request not excepted by DEM - Error " + decimal(result));
            return 0x31;
        }
        if (context.is_cancel_requested()) {
            return 0;
        }
        response.push_back(dem.get_dtc_status_availability_mask());
        response.push_back(dem.get_dtc_translation_format());
        response.push_back(static_cast<std::uint8_t>(question->output >> 8));
        response.push_back(static_cast<std::uint8_t>(question->output & 0xFF));
        return 0;
    });
}

// ---- Report_dtc_list ------------------------------------------------------

namespace {

struct List_row {
    std::size_t length;
    bool status_mask_from_request;
    std::uint16_t origin; // 0: user-defined memory of request byte 3
};

const List_row* list_row(std::uint8_t sub_function)
{
    static const List_row mask_primary{3, true, 1};
    static const List_row supported{2, false, 1};
    static const List_row mirror{3, true, 2};
    static const List_row obd{3, true, 4};
    static const List_row permanent{2, false, 3};
    static const List_row user_defined{4, true, 0};
    switch (sub_function) {
    case 0x02:
        return &mask_primary;
    case 0x0A:
        return &supported;
    case 0x0F:
        return &mirror;
    case 0x13:
        return &obd;
    case 0x15:
        return &permanent;
    case 0x17:
        return &user_defined;
    default:
        return nullptr;
    }
}

} // namespace

Uds_response_code_type Report_dtc_list::execute(conversation::Conversation& conversation,
                                                std::vector<std::uint8_t>& response, const context::Context& context)
{
    OZ_DM_LOG_INFO("Report_dtc_list::execute");
    if (const auto code = verify(*conversation.get_request()); code != 0) {
        OZ_DM_LOG_INFO("Verification failed with NRC " + decimal(code));
        return code;
    }
    if (const auto code = run(conversation, response, context); code != 0) {
        OZ_DM_LOG_INFO("Run failed with NRC " + decimal(code));
        return code;
    }
    return 0;
}

Uds_response_code_type Report_dtc_list::verify(const Uds_message& request)
{
    const auto* row = list_row(request.get_subfunction());
    const std::size_t expected = row != nullptr ? row->length : 0;
    const std::size_t length = request.get_payload().size();
    if (length != expected) {
        OZ_DM_LOG_WARN("Report_dtc_list::verify: Subfunction " + decimal(request.get_subfunction()) +
                       " Expected message size " + decimal(length) + " != " + decimal(expected));
        return 0x13;
    }
    return 0;
}

Uds_response_code_type Report_dtc_list::run(conversation::Conversation& conversation,
                                            std::vector<std::uint8_t>& response, const context::Context& context)
{
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t sub_function = request.get_subfunction();
    const auto* row = list_row(sub_function);
    if (row == nullptr) {
        return 0x12;
    }
    using Q = Question<dem::Dem_dtc_filter_type, std::vector<dem::Dem_dtc_and_status_record_type>,
                       dem::Dem_report_dtc_return_type>;
    auto question = std::make_shared<Q>();
    question->request.status_mask = row->status_mask_from_request ? request.at(2) : std::uint8_t{0};
    question->request.dtc_format = 1;
    question->request.dtc_origin =
        row->origin != 0 ? row->origin : static_cast<std::uint16_t>(0x0100 + request.at(3));
    OZ_DM_LOG_INFO("Report_dtc_list::run: call dem->report_dtc_list");
    return guarded("Report_dtc_list", [&]() -> Uds_response_code_type {
        question->future = dem.report_dtc_list(question->request, question->output);
        if (!wait_for_answer(question, context, abandoned)) {
            return 0;
        }
        if (const auto result = static_cast<unsigned>(question->future.get()); result != 0) {
            OZ_DM_LOG_WARN("Report_dtc_list::run: Request not excepted by DEM - Error " + decimal(result));
            return 0x31;
        }
        if (context.is_cancel_requested()) {
            return 0;
        }
        if (sub_function == 0x17) {
            response.push_back(request.at(3));
        }
        response.push_back(dem.get_dtc_status_availability_mask());
        for (const auto& record : question->output) {
            append_dtc(response, record.dtc);
            response.push_back(record.status);
        }
        return 0;
    });
}

// ---- Report_dtc_extended_data ---------------------------------------------

namespace {

std::size_t extended_length(std::uint8_t sub_function)
{
    switch (sub_function) {
    case 0x06:
    case 0x10:
        return 6;
    case 0x16:
        return 3;
    case 0x19:
        return 7;
    default:
        return 0;
    }
}

} // namespace

Uds_response_code_type Report_dtc_extended_data::execute(conversation::Conversation& conversation,
                                                         std::vector<std::uint8_t>& response,
                                                         const context::Context& context)
{
    OZ_DM_LOG_INFO("Report_dtc_extended_data::execute");
    if (const auto code = verify(*conversation.get_request()); code != 0) {
        OZ_DM_LOG_INFO("Verification failed with NRC " + decimal(code));
        return code;
    }
    if (const auto code = run(conversation, response, context); code != 0) {
        OZ_DM_LOG_INFO("Run failed with NRC " + decimal(code));
        return code;
    }
    return 0;
}

Uds_response_code_type Report_dtc_extended_data::verify(const Uds_message& request)
{
    const std::size_t expected = extended_length(request.get_subfunction());
    const std::size_t length = request.get_payload().size();
    if (length != expected) {
        OZ_DM_LOG_WARN("Report_dtc_extended_data::verify: Subfunction " + decimal(request.get_subfunction()) +
                       " Expected message size " + decimal(expected) + " != " + decimal(length));
        return 0x13;
    }
    return 0;
}

Uds_response_code_type Report_dtc_extended_data::run(conversation::Conversation& conversation,
                                                     std::vector<std::uint8_t>& response,
                                                     const context::Context& context)
{
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t sub_function = request.get_subfunction();
    using Q = Question<dem::Dem_extended_data_request_type, std::vector<dem::Dem_extended_data_record_type>,
                       dem::Dem_extended_data_return_type>;
    auto question = std::make_shared<Q>();
    auto& asked = question->request;
    asked.dtc_format = 1;
    switch (sub_function) {
    case 0x06:
        asked = {dtc_of(request), 1, 1, request.at(5)};
        break;
    case 0x10:
        asked = {dtc_of(request), 1, 2, request.at(5)};
        break;
    case 0x16:
        // By record number: the record of every DTC that has it.
        asked = {dem::all_dtcs, 1, 1, request.at(2)};
        break;
    case 0x19:
        asked = {dtc_of(request), 1, static_cast<std::uint16_t>(0x0100 + request.at(6)), request.at(5)};
        break;
    default:
        return 0x12;
    }
    OZ_DM_LOG_INFO("Report_dtc_extended_data::run: call dem->get_extended_data");
    return guarded("Report_dtc_extended_data", [&]() -> Uds_response_code_type {
        question->future = dem.get_extended_data(question->request, question->output);
        if (!wait_for_answer(question, context, abandoned)) {
            return 0;
        }
        if (const auto result = static_cast<unsigned>(question->future.get()); result != 0) {
            OZ_DM_LOG_WARN("Report_dtc_extended_data::run: Request not excepted by DEM - Error " + decimal(result));
            return 0x31;
        }
        if (context.is_cancel_requested()) {
            return 0;
        }
        const auto& entries = question->output;
        if (sub_function == 0x16) {
            response.push_back(request.at(2));
            for (const auto& entry : entries) {
                // A DTC without a memory entry has no record to report, and
                // a DTC and status without their record bytes would shift
                // every entry after it.
                if (entry.data.empty()) {
                    continue;
                }
                append_dtc(response, entry.dtc);
                response.push_back(entry.status);
                if (!entry.data.empty()) {
                    response.insert(response.end(), entry.data.begin() + 1, entry.data.end());
                }
            }
            return 0;
        }
        if (sub_function == 0x19) {
            response.push_back(request.at(6));
        }
        // All DTCs or a group: each DTC's records under its own DTC and
        // status, only for DTCs that have stored records. One DTC asked by
        // its number is answered with its status also without records.
        const std::uint32_t asked_dtc = dtc_of(request);
        const bool one_dtc = std::ranges::all_of(entries, [&](const auto& e) { return e.dtc == asked_dtc; });
        std::optional<std::uint32_t> header;
        for (const auto& entry : entries) {
            if (!one_dtc && entry.data.empty()) {
                continue;
            }
            if (header != entry.dtc) {
                append_dtc(response, entry.dtc);
                response.push_back(entry.status);
                header = entry.dtc;
            }
            response.insert(response.end(), entry.data.begin(), entry.data.end());
        }
        return 0;
    });
}

} // namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions
