#pragma once

// An access-control component whose answers the test scripts per operation,
// and a connector built with it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/identity.h"
#include "oz/com/service/iam/component.h"
#include "test_support.h"

namespace oz::com::connector::test {

using oz::com::service::iam::Operation;
using oz::com::service::iam::Policy_decision;

// The value the plug-in protocol uses for a failed check.
inline constexpr auto decision_error = static_cast<Policy_decision>(2);

class Scripted_access_control final : public oz::com::service::iam::Component {
public:
    enum class Mode {
        allow, // allowed at once, inside check_policy
        deny, // denied at once
        error, // the error value at once
        hold, // kept until the test answers, from a thread of its own
        never, // kept and never answered
    };

    struct Question {
        oz::com::Identity identity;
        std::string service_id;
        Operation operation;
        std::uint16_t operation_id;
    };

    void configure(oz::com::service::iam::Service_table /*table*/) override {}

    void check_policy(const oz::com::Identity& identity, const std::string& service_id, Operation operation,
                      std::uint16_t operation_id, oz::com::service::iam::Decision_callback callback) override
    {
        Mode mode;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_questions.push_back(Question{identity, service_id, operation, operation_id});
            const auto entry = m_modes.find(operation);
            mode = entry == m_modes.end() ? Mode::allow : entry->second;
            m_cv.notify_all();
        }
        // Like the real component: nobody without an identity gets anything.
        if (identity.kind == oz::com::Identity::Kind::none) {
            callback(Policy_decision::denied);
            return;
        }
        switch (mode) {
        case Mode::allow:
            callback(Policy_decision::allowed);
            return;
        case Mode::deny:
            callback(Policy_decision::denied);
            return;
        case Mode::error:
            callback(decision_error);
            return;
        case Mode::hold:
        case Mode::never: {
            std::lock_guard<std::mutex> lock(m_mutex);
            (mode == Mode::hold ? m_held : m_never).push_back(std::move(callback));
            m_cv.notify_all();
            return;
        }
        }
    }

    void set_mode(Operation operation, Mode mode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes[operation] = mode;
    }

    std::vector<Question> questions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_questions;
    }

    std::size_t count(Operation operation) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t result = 0;
        for (const auto& question : m_questions) {
            result += question.operation == operation ? 1 : 0;
        }
        return result;
    }

    // Waits until `count` questions have been held back in all.
    bool wait_for_held(std::size_t count) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, default_timeout, [&] { return m_held.size() >= count; });
    }

    // Answers the index-th held question from a thread of its own, as the
    // plug-in does, and waits until that thread is done.
    void answer(std::size_t index, Policy_decision decision)
    {
        oz::com::service::iam::Decision_callback callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ASSERT_LT(index, m_held.size());
            ASSERT_TRUE(m_held[index]) << "question " << index << " answered twice";
            callback = std::move(m_held[index]);
            m_held[index] = nullptr;
        }
        std::thread plugin([callback = std::move(callback), decision] { callback(decision); });
        plugin.join();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::map<Operation, Mode> m_modes;
    std::vector<Question> m_questions;
    std::vector<oz::com::service::iam::Decision_callback> m_held;
    std::vector<oz::com::service::iam::Decision_callback> m_never;
};

// The connector of Connector_fixture, built with the scripted access control.
class Access_fixture : public Connector_fixture {
protected:
    Access_fixture() : iam(std::make_shared<Scripted_access_control>())
    {
        component = create_component(logger, daemon, iam, worker);
        finder = component->get_service_finder();
        client_factory = component->get_client_dispatcher_factory();
        service_factory = component->get_service_dispatcher_factory();
    }

    static bool is_ready(const nx::com::Future<void>& future)
    {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    std::vector<Recording_logger::Entry> incidents(std::uint16_t code) const
    {
        std::vector<Recording_logger::Entry> result;
        for (const auto& entry : logger->entries()) {
            if (entry.code == code) {
                result.push_back(entry);
            }
        }
        return result;
    }

    std::shared_ptr<Scripted_access_control> iam;
};

} // namespace oz::com::connector::test
