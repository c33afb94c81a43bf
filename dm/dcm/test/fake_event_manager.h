#pragma once

// The event manager's request interface as the DTC services see it: each
// call answers with what a test planted, at once or when the test releases
// it, from a thread of its own as the real one does.

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dem/service_manager/diagnostic_request_dcm_dem_interface.h"

namespace oz::dm::dcm::testing {

class Fake_event_manager final : public dem::Diagnostic_request_dcm_dem_interface {
public:
    ~Fake_event_manager() override { release(); }

    std::future<bool> control_dtc_settings(bool enable) override
    {
        std::lock_guard lock(mutex);
        settings.push_back(enable);
        return answer(control_result);
    }
    std::future<dem::Dem_report_dtc_return_type> report_number_of_dtc(const dem::Dem_dtc_filter_type& filter,
                                                                      std::uint16_t& count) override
    {
        std::lock_guard lock(mutex);
        filters.push_back(filter);
        return answer(report_result, [&count, n = records.size()] { count = static_cast<std::uint16_t>(n); });
    }
    std::future<dem::Dem_report_dtc_return_type>
    report_dtc_list(const dem::Dem_dtc_filter_type& filter, std::vector<dem::Dem_dtc_and_status_record_type>& out) override
    {
        std::lock_guard lock(mutex);
        filters.push_back(filter);
        return answer(report_result, [&out, copy = records] { out = copy; });
    }
    std::future<dem::Dem_clear_dtc_return_type> clear_dtc(const dem::Dem_dtc_selection_type& selection) override
    {
        std::lock_guard lock(mutex);
        clears.push_back(selection);
        return answer(clear_result);
    }
    std::future<dem::Dem_extended_data_return_type>
    get_extended_data(const dem::Dem_extended_data_request_type& request,
                      std::vector<dem::Dem_extended_data_record_type>& out) override
    {
        std::lock_guard lock(mutex);
        extended_requests.push_back(request);
        return answer(extended_result, [&out, copy = extended] { out = copy; });
    }
    std::uint8_t get_dtc_status_availability_mask() override { return availability_mask; }
    std::uint8_t get_dtc_translation_format() override { return translation_format; }

    // The calls made so far; the recorded requests may be read without the
    // lock once a worker's call is seen here.
    std::size_t calls()
    {
        std::lock_guard lock(mutex);
        return settings.size() + filters.size() + clears.size() + extended_requests.size();
    }
    // Holds the following answers until release().
    void hold()
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void release()
    {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard lock(mutex);
            holding = false;
            pending.swap(held);
        }
        for (auto& answer : pending) {
            answer();
        }
    }

    bool control_result = true;
    dem::Dem_report_dtc_return_type report_result = dem::Dem_report_dtc_return_type::success;
    dem::Dem_clear_dtc_return_type clear_result = dem::Dem_clear_dtc_return_type::success;
    dem::Dem_extended_data_return_type extended_result = dem::Dem_extended_data_return_type::success;
    std::vector<dem::Dem_dtc_and_status_record_type> records;
    std::vector<dem::Dem_extended_data_record_type> extended;
    std::uint8_t availability_mask = 0xFF;
    std::uint8_t translation_format = 1;
    bool abandon = false; // answers are dropped without a result

    std::vector<bool> settings;
    std::vector<dem::Dem_dtc_filter_type> filters;
    std::vector<dem::Dem_dtc_selection_type> clears;
    std::vector<dem::Dem_extended_data_request_type> extended_requests;

private:
    // `fill` writes the caller's output when the answer is delivered, as
    // the event manager's worker does: a caller that freed it is caught.
    template <typename R>
    std::future<R> answer(R value, std::function<void()> fill = [] {})
    {
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        if (abandon) {
            return future; // the promise dies unset: broken_promise
        }
        auto deliver = [promise, value, fill] {
            fill();
            promise->set_value(value);
        };
        if (holding) {
            held.emplace_back(deliver);
        } else {
            std::thread(deliver).join();
        }
        return future;
    }

    std::mutex mutex;
    bool holding = false;
    std::vector<std::function<void()>> held;
};

} // namespace oz::dm::dcm::testing
