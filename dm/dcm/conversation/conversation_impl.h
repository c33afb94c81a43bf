#pragma once

// One tester's conversation: its session and security level, the request
// being processed, at most one request buffered behind it, P2 supervision of
// the running request and S3 supervision of a non-default session.
//
// States: idle -> indicated (a request announced, the tester bound) ->
// processing (handed to a handler) -> final response given (the answer is
// decided; its confirmation or the end of the handler is awaited) -> idle.
// In final response given the next request may be announced (next
// indicated) and is buffered; cancelling is the passage of a cancel.
//
// Locks: `response_mutex` (recursive) before `state_mutex`. The response
// operations decide under the response mutex and transmit without it, one
// after the other in the order decided (the transport's confirmation thread
// takes the response mutex while a Transmit may wait for it); the state
// mutex guards the state, the tester, the requests, the handler and the
// generation. Nothing here waits for a handler or a confirmation with either
// mutex held, and every such wait is bounded: a lost confirmation by the
// session's P2*, a handler that does not let go of a cancelled request by
// `cancel_wait_limit`.
//
// The conversation's status and identifier fields are decided under the
// state mutex but published to the application interface after it is let
// go, under `publish_mutex` (taken before the state mutex, never inside it),
// in the order they were decided and before the call that decided them
// returns. Every tester's lookup takes the state mutexes of the
// conversations it passes: a field update held under one would hold up the
// other testers too.
//
// A request abandoned that way stays alive, with the worker that still runs
// it, until that worker ends it with stop_request: on that worker
// get_request keeps giving the abandoned request, and its answers are
// refused, so that they can never become the answer to a later request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"
#include "dcm/app_interface/app_interfaces.h"
#include "dcm/conversation/conversation.h"
#include "dcm/conversation/response_pending.h"
#include "dcm/service_handler/context.h"
#include "dcm/transmission/response_suppression.h"
#include "dcm/transmission/transmission_handler.h"
#include "oz/dm/foundation/protected_queue.h"
#include "oz/dm/foundation/timer_if.h"

namespace oz::dm::dcm::conversation {

using Pending_queue = foundation::Protected_queue<Conversation*>;

enum class State : std::uint8_t {
    idle = 0,
    indicated = 1,
    processing = 2,
    final_response_given = 3,
    next_indicated = 4,
    cancelling = 5
};

inline constexpr std::chrono::milliseconds cancel_wait_limit{5000};

class Conversation_impl final : public Conversation {
public:
    Conversation_impl(std::uint64_t id, std::uint16_t s3_timeout, std::unique_ptr<foundation::Timer_if> s3_timer,
                      const std::vector<access_permission::Session_config>& sessions,
                      transmission::Response_suppression suppression, std::unique_ptr<Response_pending> pending,
                      transmission::Transmission_handler& transmission_handler,
                      std::unique_ptr<app_interface::Conversation_interface_handler> interface_handler,
                      Pending_queue& pending_queue);
    ~Conversation_impl() override;

    bool is_active() const override { return activity.load() == 0; }
    std::uint8_t get_priority() const override;
    Tester_address get_tester() override;
    bool request_indication(const Tester_address& tester, std::uint8_t priority) override;
    Schedule start_request(const std::shared_ptr<Uds_message>& request) override;
    void transmit_confirmation(const Uds_message& response, bool success) override;
    void response_pending_failed(const Uds_message& response) override;
    void stop_request() override;
    void cancel() override;
    void shutdown() override;
    bool send_negative_response(Uds_response_code_type code) override;
    bool send_positive_response(const std::vector<std::uint8_t>& response) override;
    Uds_message* get_request() override;
    Meta_info& get_request_meta_info() override;
    const std::string& get_name() const override { return name; }
    access_permission::Security_access_control_data& get_security_access_control_data() override
    {
        return security_access_data;
    }
    access_permission::Access_permission& get_access_permission() override { return access_permission; }
    void set_has_sub_function(bool value) override { has_sub_function = value; }
    void set_service_handler(service_handler::interfaces::Service_handler_if* handler) override;
    std::uint64_t get_request_generation() override;
    bool begin_service(service_handler::interfaces::Service_handler_if* handler, std::uint64_t generation) override;

    // An application or the conversation manager asks for the default
    // session; while a request runs it happens when the request ends.
    void reset_to_default_session();
    State get_state() const { return state.load(); }

private:
    bool tester_present_processed(const Uds_message& request);
    Schedule schedule_pending_request(const std::shared_ptr<Uds_message>& request);
    void prepare_request(const std::shared_ptr<Uds_message>& request);
    void update_state();
    // The state mutex is held: queues the fields for publication.
    void update_conversation_handler_state(std::uint8_t activity_status);
    // Without the state mutex: publishes the queued fields, oldest first.
    void publish_handler_state();
    class Publish_on_leave;
    void release_request();
    void prepare_pending_request();
    service_handler::context::Cancel_future cancel_service();
    // `turn`: the response-pending supervision's turn the code was decided in.
    void send_response_pending(Uds_response_code_type code, std::uint64_t turn);
    void indication_of_transmit_confirmation();
    void s3_timeout_handler();
    bool begin_final_response(std::shared_ptr<Uds_message>& current);
    bool is_response_pending_allowed();
    bool answer_allowed();
    // The request this thread runs although it was abandoned; null if none.
    // The state mutex is held.
    Uds_message* abandoned_request_of_this_thread() const;
    // A transmission whose confirmation the conversation waits for. When the
    // transmission handler matches a confirmation to it, its callback notes
    // the response that confirmation carries; the conversation acts only on
    // a confirmation of that response. One delayed on its way here past the
    // end of its request is thus no confirmation of the next request's
    // response.
    // It also keeps the request's generation: one left over from a request
    // given up while its confirmation was still on its way (a cancel that
    // did not wait for it) confirms nothing of the tester's next request.
    struct Awaited_confirmation {
        std::atomic<const Uds_message*> response{nullptr};
        std::uint64_t generation = 0;
    };
    // The response mutex is held.
    std::shared_ptr<Awaited_confirmation> await_confirmation();
    bool awaits(const Uds_message& response) const;
    static transmission::Confirmation_callback final_callback(std::shared_ptr<Awaited_confirmation> awaited);
    // `turn`: the response-pending supervision's turn the 0x78 was sent in.
    transmission::Confirmation_callback pending_callback(std::shared_ptr<Awaited_confirmation> awaited,
                                                         std::uint64_t turn);
    void transmit_in_turn(std::unique_lock<std::recursive_mutex>& lock, const std::function<void()>& transmit);

    const std::string name;
    transmission::Transmission_handler& transmission_handler;
    std::unique_ptr<foundation::Timer_if> s3_timer;
    const std::uint16_t s3_timeout;
    std::unique_ptr<Response_pending> response_pending;
    std::unique_ptr<app_interface::Conversation_interface_handler> interface_handler;
    access_permission::Access_permission access_permission;
    access_permission::Security_access_control_data security_access_data;
    Tester_address tester;
    std::uint8_t priority = 0;
    std::atomic<std::uint8_t> activity{1};
    bool reset_requested = false;
    std::atomic<State> state{State::idle};
    std::shared_ptr<Uds_message> request;
    std::shared_ptr<Uds_message> pending_request;
    // The requests given up while their workers still ran, by worker.
    std::vector<std::pair<std::thread::id, std::shared_ptr<Uds_message>>> abandoned_requests;
    service_handler::interfaces::Service_handler_if* service_handler = nullptr;
    std::atomic<bool> has_sub_function{false};
    std::uint64_t generation = 0;
    std::uint64_t bound_generation = 0;
    std::thread::id bound_thread;
    transmission::Response_suppression suppression;
    std::recursive_mutex response_mutex;
    mutable std::mutex state_mutex;
    Pending_queue& pending_queue;
    std::condition_variable_any confirmation_condition;
    std::condition_variable released;
    std::condition_variable_any turn_condition;
    std::uint64_t next_ticket = 0;
    std::uint64_t serving_ticket = 0;
    std::shared_ptr<Awaited_confirmation> awaited; // guarded by response_mutex
    std::atomic<bool> final_response_sent{false};

    // The fields of one update of the conversation's state.
    struct Handler_state {
        std::uint8_t activity = 0;
        std::uint8_t session = 0;
        std::uint8_t security_level = 0;
        types::DiagnosticConversationIdentifierType identifier{};
    };
    std::vector<Handler_state> unpublished; // guarded by state_mutex
    std::atomic<bool> has_unpublished{false}; // set under state_mutex
    std::mutex publish_mutex; // guards publishing
    std::vector<Handler_state> publishing; // guarded by publish_mutex
};

} // namespace oz::dm::dcm::conversation
