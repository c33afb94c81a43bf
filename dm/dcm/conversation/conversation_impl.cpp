#include "dcm/conversation/conversation_impl.h"

#include <string>

#include "dcm/service_handler/service_handler.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::conversation {

using transmission::Confirmation_result;

namespace {
constexpr std::uint8_t active = 0;
constexpr std::uint8_t inactive = 1;
} // namespace

// Declared before a function's state lock, so that it runs once the lock is
// let go: publishes what the function decided under it.
class Conversation_impl::Publish_on_leave {
public:
    explicit Publish_on_leave(Conversation_impl& conversation) : m_conversation(conversation) {}
    ~Publish_on_leave()
    {
        if (m_conversation.has_unpublished.load()) {
            m_conversation.publish_handler_state();
        }
    }
    Publish_on_leave(const Publish_on_leave&) = delete;
    Publish_on_leave& operator=(const Publish_on_leave&) = delete;

private:
    Conversation_impl& m_conversation;
};

Conversation_impl::Conversation_impl(
    std::uint64_t id, std::uint16_t s3_timeout, std::unique_ptr<foundation::Timer_if> s3_timer,
    const std::vector<access_permission::Session_config>& sessions, transmission::Response_suppression suppression,
    std::unique_ptr<Response_pending> pending, transmission::Transmission_handler& transmission_handler,
    std::unique_ptr<app_interface::Conversation_interface_handler> interface_handler, Pending_queue& pending_queue)
    : name("conversation_" + std::to_string(id)), transmission_handler(transmission_handler),
      s3_timer(std::move(s3_timer)), s3_timeout(s3_timeout), response_pending(std::move(pending)),
      interface_handler(std::move(interface_handler)), access_permission(sessions), suppression(suppression),
      pending_queue(pending_queue)
{
    this->interface_handler->set_cancel_handler([this] { reset_to_default_session(); });
    access_permission.register_access_change_handler(&security_access_data, 0);
    this->interface_handler->offer_service();
    response_pending->set_send_response_pending(
        [this](Uds_response_code_type code, std::uint64_t turn) { send_response_pending(code, turn); });
}

Conversation_impl::~Conversation_impl() { access_permission.unregister_access_change_handler(&security_access_data); }

std::uint8_t Conversation_impl::get_priority() const
{
    std::lock_guard lock(state_mutex);
    return priority;
}

Tester_address Conversation_impl::get_tester()
{
    std::lock_guard lock(state_mutex);
    return tester;
}

bool Conversation_impl::request_indication(const Tester_address& address, std::uint8_t request_priority)
{
    OZ_DM_LOG_INFO("Conversation::request_indication: processing request indication");
    std::lock_guard lock(state_mutex);
    switch (state.load()) {
    case State::idle:
        tester = address;
        priority = request_priority;
        state = State::indicated;
        return true;
    case State::final_response_given:
        // Only the bound tester's next request waits here. Another tester
        // that selected this conversation while it was still unused (the
        // binding comes after the selection) is refused: taken in, its
        // request would find no conversation of its own, and the bound
        // tester's conversation would wait for a request that never comes.
        if (!(tester == address)) {
            return false;
        }
        state = State::next_indicated;
        return true;
    default:
        return false;
    }
}

Schedule Conversation_impl::start_request(const std::shared_ptr<Uds_message>& message)
{
    OZ_DM_LOG_INFO(foundation::Log_text("Conversation::start_request: Conversation ", name, " for service: ",
                                        message->get_sid()));
    const Publish_on_leave publish(*this);
    std::lock_guard lock(state_mutex);
    if (tester_present_processed(*message)) {
        state = state == State::next_indicated ? State::final_response_given : State::idle;
        return Schedule::already_processed;
    }
    if (state == State::next_indicated) {
        return schedule_pending_request(message);
    }
    prepare_request(message);
    return Schedule::immediately;
}

bool Conversation_impl::tester_present_processed(const Uds_message& message)
{
    if (message.get_sid() != 0x3E || message.get_payload().size() != 2 || message.get_subfunction() != 0 ||
        message.get_suppress_positive_response() == 0) {
        return false;
    }
    if (s3_timer->is_running()) {
        s3_timer->start();
    }
    OZ_DM_LOG_INFO("Conversation::tester_present_processed: Conversation " + name + " TRUE");
    return true;
}

Schedule Conversation_impl::schedule_pending_request(const std::shared_ptr<Uds_message>& message)
{
    if (pending_request) {
        OZ_DM_LOG_INFO("Conversation::schedule_pending_request: request already pending");
        return Schedule::refused;
    }
    OZ_DM_LOG_INFO("Conversation::schedule_pending_request: Request is buffered due to ongoing processing");
    pending_request = message;
    return Schedule::later;
}

void Conversation_impl::prepare_request(const std::shared_ptr<Uds_message>& message)
{
    OZ_DM_LOG_INFO(foundation::Log_text("Conversation::prepare_request: Conversation ", name, " for service: ",
                                        message->get_sid()));
    final_response_sent = false;
    state = State::processing;
    request = message;
    ++generation;
    service_handler = nullptr;
    request->set_meta_info(meta_protocol_id, name);
    // Set here once: the map is then only read, by the worker and by a
    // cancelling thread at the same time.
    request->set_meta_info(meta_request_handle, "1");
    // The transport fills the payload after the message was made: the bit
    // is read from it only now.
    request->set_meta_info(meta_supp_pos_response, request->get_suppress_positive_response() != 0 ? "TRUE" : "FALSE");
    if (!access_permission.is_default_session()) {
        s3_timer->stop();
    }
    response_pending->request_indication(request, &access_permission);
    update_state();
}

void Conversation_impl::update_state()
{
    OZ_DM_LOG_INFO("Conversation::update_state");
    if (state != State::idle || (!reset_requested && !access_permission.is_default_session())) {
        update_conversation_handler_state(active);
        return;
    }
    OZ_DM_LOG_INFO("Conversation::update_state: Release conversation");
    reset_requested = false;
    access_permission.reset_to_default_session();
    tester.source_address = 0;
    update_conversation_handler_state(inactive);
}

void Conversation_impl::update_conversation_handler_state(std::uint8_t activity_status)
{
    OZ_DM_LOG_INFO("Conversation::update_conversation_handler_state");
    activity = activity_status;
    Handler_state fields{activity_status, access_permission.get_session_id(), access_permission.get_security_level(),
                         types::DiagnosticConversationIdentifierType{5, 0, 0}};
    if (request) {
        fields.identifier.target_address = request->get_ta();
        fields.identifier.source_address = request->get_sa();
    }
    unpublished.push_back(fields);
    has_unpublished = true;
}

void Conversation_impl::publish_handler_state()
{
    // Whoever takes the queue publishes it whole before the next one can
    // take what was queued after: the fields keep their order.
    std::lock_guard publishing_lock(publish_mutex);
    {
        std::lock_guard lock(state_mutex);
        publishing.assign(unpublished.begin(), unpublished.end());
        unpublished.clear();
        has_unpublished = false;
    }
    for (const Handler_state& fields : publishing) {
        interface_handler->update_status(fields.activity, fields.session, fields.security_level);
        interface_handler->update_identifier(fields.identifier);
    }
    publishing.clear();
}

void Conversation_impl::set_service_handler(service_handler::interfaces::Service_handler_if* handler)
{
    std::lock_guard lock(state_mutex);
    service_handler = handler;
    bound_generation = generation;
    bound_thread = std::this_thread::get_id();
}

std::uint64_t Conversation_impl::get_request_generation()
{
    std::lock_guard lock(state_mutex);
    return generation;
}

bool Conversation_impl::begin_service(service_handler::interfaces::Service_handler_if* handler,
                                      std::uint64_t request_generation)
{
    std::lock_guard lock(state_mutex);
    if (request_generation != generation || state != State::processing) {
        OZ_DM_LOG_INFO("Conversation::begin_service: request of " + name + " no longer current");
        return false;
    }
    service_handler = handler;
    bound_generation = generation;
    bound_thread = std::this_thread::get_id();
    return true;
}

void Conversation_impl::stop_request()
{
    {
        std::unique_lock lock(response_mutex);
        // Only the confirmation of this worker's own request is waited for:
        // a worker whose request a cancel gave up waits for none, and leaves
        // alone the one the tester's next request awaits.
        bool current = false;
        std::uint64_t own_generation = 0;
        {
            std::lock_guard state_lock(state_mutex);
            current = bound_thread == std::this_thread::get_id() && bound_generation == generation;
            own_generation = bound_generation;
        }
        const auto awaits_own = [&] { return current && awaited && awaited->generation == own_generation; };
        // A confirmation that never comes must not hold the worker for ever:
        // the tester has given up after P2* anyway.
        const std::chrono::milliseconds limit(access_permission.get_p2_timing().get_p2_star());
        if (!confirmation_condition.wait_for(lock, limit, [&] { return !awaits_own(); })) {
            OZ_DM_LOG_ERROR("Conversation::stop_request: no transmit confirmation for " + name);
            awaited.reset();
            if (auto* current_request = get_request()) {
                transmission_handler.abandon(*current_request);
            }
        }
    }
    // Declared before the lock, so that the request this worker ran is freed
    // after the lock is let go: the next indication of its tester waits for
    // that lock on the transport's thread.
    std::shared_ptr<Uds_message> finished;
    const Publish_on_leave publish(*this);
    std::lock_guard lock(state_mutex);
    if (bound_thread != std::this_thread::get_id() || bound_generation != generation) {
        // The request was abandoned by a cancel that did not wait for it.
        OZ_DM_LOG_INFO("Conversation::stop_request: stale request of " + name);
        std::erase_if(abandoned_requests, [](const auto& entry) { return entry.first == std::this_thread::get_id(); });
        return;
    }
    OZ_DM_LOG_INFO(foundation::Log_text("Conversation::stop_request: Conversation ", name, " for service: ",
                                        request ? request->get_sid() : 0));
    bound_thread = {};
    finished = request;
    if (state == State::next_indicated) {
        prepare_pending_request();
    } else {
        release_request();
    }
    released.notify_all();
}

void Conversation_impl::release_request()
{
    request.reset();
    service_handler = nullptr;
    state = State::idle;
    update_state();
}

void Conversation_impl::prepare_pending_request()
{
    if (!pending_request) {
        OZ_DM_LOG_INFO("Conversation::prepare_pending_request: Request is ready to be processed");
        request.reset();
        service_handler = nullptr;
        state = State::indicated;
        return;
    }
    OZ_DM_LOG_INFO("Conversation::prepare_pending_request: Change schedule policy to immediate for pending request");
    if (reset_requested) {
        reset_requested = false;
        if (!access_permission.is_default_session()) {
            access_permission.reset_to_default_session();
            update_conversation_handler_state(active);
        }
    }
    prepare_request(pending_request);
    pending_request.reset();
    pending_queue.push(this);
}

void Conversation_impl::cancel()
{
    OZ_DM_LOG_INFO("Conversation_impl::cancel: Conversation " + name);
    std::uint64_t cancelled_generation = 0;
    {
        std::lock_guard lock(state_mutex);
        if (state != State::processing) {
            return;
        }
        state = State::cancelling;
        cancelled_generation = generation;
    }
    const bool answered = final_response_sent;
    response_pending->cancel();
    if (!answered) {
        const auto finished = cancel_service();
        if (finished.wait_for(cancel_wait_limit) != std::future_status::ready) {
            OZ_DM_LOG_ERROR("Conversation_impl::cancel: the handler of " + name + " did not let go of its request");
        }
    }
    const Publish_on_leave publish(*this);
    std::unique_lock lock(state_mutex);
    // The handler ends its request with stop_request; give it the time its
    // confirmation may take, then abandon the request.
    const std::chrono::milliseconds limit(access_permission.get_p2_timing().get_p2_star());
    released.wait_for(lock, limit, [&] {
        return generation != cancelled_generation || state != State::cancelling || bound_thread == std::thread::id{};
    });
    if (generation == cancelled_generation && state == State::cancelling) {
        pending_request.reset();
        // A handler that still runs may read its request: keep it alive
        // until its worker ends it.
        if (bound_thread != std::thread::id{} && bound_generation == cancelled_generation) {
            abandoned_requests.emplace_back(bound_thread, std::move(request));
        }
        request.reset();
        service_handler = nullptr;
        ++generation;
        state = State::idle;
        update_state();
    } else if (generation == cancelled_generation) {
        pending_request.reset();
    }
}

service_handler::context::Cancel_future Conversation_impl::cancel_service()
{
    OZ_DM_LOG_INFO("Conversation::cancel_service");
    service_handler::interfaces::Service_handler_if* handler = nullptr;
    {
        std::lock_guard lock(state_mutex);
        handler = service_handler;
    }
    if (handler != nullptr) {
        try {
            return handler->cancel(*this);
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Conversation::cancel_service: ") + e.what());
        }
    } else {
        OZ_DM_LOG_WARN("Conversation::cancel_service: The Service Handler was unavailable");
    }
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}

void Conversation_impl::shutdown()
{
    s3_timer->terminate();
    interface_handler->stop_offer_service();
    cancel();
    response_pending->terminate();
}

bool Conversation_impl::begin_final_response(std::shared_ptr<Uds_message>& current)
{
    std::lock_guard lock(state_mutex);
    state = State::final_response_given;
    current = request;
    response_pending->final_response();
    return response_pending->is_response_pending_sent();
}

bool Conversation_impl::answer_allowed()
{
    std::lock_guard lock(state_mutex);
    if (abandoned_request_of_this_thread() != nullptr) {
        OZ_DM_LOG_INFO("Conversation::answer_allowed: answer of an abandoned request of " + name + " dropped");
        return false;
    }
    return !final_response_sent && state == State::processing;
}

Uds_message* Conversation_impl::abandoned_request_of_this_thread() const
{
    for (const auto& [thread, abandoned] : abandoned_requests) {
        if (thread == std::this_thread::get_id()) {
            return abandoned.get();
        }
    }
    return nullptr;
}

std::shared_ptr<Conversation_impl::Awaited_confirmation> Conversation_impl::await_confirmation()
{
    awaited = std::make_shared<Awaited_confirmation>();
    std::lock_guard lock(state_mutex);
    awaited->generation = generation;
    return awaited;
}

bool Conversation_impl::awaits(const Uds_message& response) const
{
    if (!awaited || awaited->response.load() != &response) {
        return false;
    }
    std::lock_guard lock(state_mutex);
    return awaited->generation == generation;
}

// The callbacks run under the transmission handler's mutex: they note the
// response and take no lock of the conversation.
transmission::Confirmation_callback Conversation_impl::final_callback(std::shared_ptr<Awaited_confirmation> awaited)
{
    return [awaited = std::move(awaited)](const Uds_message& response, bool) {
        awaited->response = &response;
        return Confirmation_result::finished;
    };
}

transmission::Confirmation_callback Conversation_impl::pending_callback(std::shared_ptr<Awaited_confirmation> awaited,
                                                                      std::uint64_t turn)
{
    return [this, awaited = std::move(awaited), turn](const Uds_message& response, bool success) {
        awaited->response = &response;
        return response_pending->response_confirmation(turn, success);
    };
}

bool Conversation_impl::send_positive_response(const std::vector<std::uint8_t>& response)
{
    std::unique_lock lock(response_mutex);
    if (!answer_allowed()) {
        return false;
    }
    std::shared_ptr<Uds_message> current;
    const bool pending_sent = begin_final_response(current);
    const bool suppressed = suppression.suppress_positive_response(*current, pending_sent, has_sub_function);
    if (suppressed) {
        OZ_DM_LOG_INFO("Conversation::send_positive_response: Response suppressed");
        indication_of_transmit_confirmation();
        return true;
    }
    final_response_sent = true;
    auto confirmation = await_confirmation();
    transmit_in_turn(lock, [&] { transmission_handler.transmit(*current, response, final_callback(confirmation)); });
    return false;
}

bool Conversation_impl::send_negative_response(Uds_response_code_type code)
{
    std::unique_lock lock(response_mutex);
    if (!answer_allowed()) {
        return false;
    }
    std::shared_ptr<Uds_message> current;
    const bool pending_sent = begin_final_response(current);
    const bool suppressed = suppression.suppress_negative_response(*current, code, pending_sent);
    if (suppressed) {
        OZ_DM_LOG_INFO("Conversation::send_negative_response: Response suppressed");
        indication_of_transmit_confirmation();
        return true;
    }
    final_response_sent = true;
    auto confirmation = await_confirmation();
    transmit_in_turn(lock, [&] { transmission_handler.transmit(*current, code, final_callback(confirmation)); });
    return false;
}

bool Conversation_impl::is_response_pending_allowed()
{
    std::lock_guard lock(state_mutex);
    return state == State::processing || state == State::cancelling;
}

void Conversation_impl::send_response_pending(Uds_response_code_type code, std::uint64_t turn)
{
    std::unique_lock lock(response_mutex);
    if (!is_response_pending_allowed() || final_response_sent) {
        OZ_DM_LOG_INFO("Conversation::send_response_pending: NOT allowed");
        return;
    }
    OZ_DM_LOG_INFO("Conversation::send_response_pending: allowed");
    std::shared_ptr<Uds_message> current;
    {
        // The supervision's turn changes with the request, under this lock:
        // a code decided for a request that has ended since is not sent in
        // the next one's name.
        std::lock_guard state_lock(state_mutex);
        if (turn != response_pending->current_turn()) {
            OZ_DM_LOG_INFO("Conversation::send_response_pending: decided for an earlier request; dropped");
            return;
        }
        current = request;
    }
    if (!current) {
        return;
    }
    // From here on the handler's stop_request waits for this response's
    // confirmation, also while the handler is being cancelled below.
    auto confirmation = await_confirmation();
    if (code == 0x10) {
        final_response_sent = true;
        if (state == State::processing) {
            // The handler gives up before the tester hears the final answer;
            // the cancel path waits for it on its own.
            const auto finished = cancel_service();
            lock.unlock();
            finished.wait_for(cancel_wait_limit);
            lock.lock();
        }
        std::lock_guard state_lock(state_mutex);
        if (state == State::processing) {
            state = State::final_response_given;
        }
    }
    transmit_in_turn(lock,
                     [&] { transmission_handler.transmit(*current, code, pending_callback(confirmation, turn)); });
}

void Conversation_impl::transmit_in_turn(std::unique_lock<std::recursive_mutex>& lock,
                                         const std::function<void()>& transmit)
{
    // Transmit may wait for the transport's previous confirmation, whose
    // thread takes the response mutex: the mutex is let go for it. Responses
    // still leave in the order they were decided, so that no response
    // pending can follow the final response. The turn comes: each one ahead
    // is a single transmit, which waits for its tester's previous
    // confirmation at most the transmission handler's time-out, and the
    // transport's own wait is bounded too.
    const std::uint64_t ticket = next_ticket++;
    turn_condition.wait(lock, [&] { return serving_ticket == ticket; });
    lock.unlock();
    try {
        transmit();
    } catch (...) {
        lock.lock();
        ++serving_ticket;
        turn_condition.notify_all();
        throw;
    }
    lock.lock();
    ++serving_ticket;
    turn_condition.notify_all();
}

void Conversation_impl::transmit_confirmation(const Uds_message& response, bool success)
{
    // Held throughout: a worker that gives up waiting (P2*) cannot end the
    // request and start the next one between the check and the handler's
    // confirmation, which would then confirm the next request.
    std::unique_lock lock(response_mutex);
    if (!awaits(response)) {
        OZ_DM_LOG_INFO("Conversation::transmit_confirmation: " + name +
                       " waits for no confirmation of this response; ignored");
        return;
    }
    indication_of_transmit_confirmation();
    service_handler::interfaces::Service_handler_if* handler = nullptr;
    {
        std::lock_guard state_lock(state_mutex);
        handler = service_handler;
    }
    if (handler != nullptr) {
        handler->transmit_confirmation(name, success ? 1 : 0);
    }
    awaited.reset();
    lock.unlock();
    // Woken after the response mutex is let go: a worker woken under it
    // would only block on it again, and this thread would have to wake it
    // a second time on leaving it.
    confirmation_condition.notify_all();
}

void Conversation_impl::response_pending_failed(const Uds_message& response)
{
    // Held throughout, as in transmit_confirmation: the request whose
    // response pending failed is the one cancelled. Let go between the check
    // and the cancel, the request could end meanwhile (its worker gave up
    // waiting, P2*) and the tester's next one would be cancelled and its
    // answer suppressed.
    std::unique_lock lock(response_mutex);
    if (!awaits(response)) {
        OZ_DM_LOG_INFO("Conversation::response_pending_failed: " + name +
                       " waits for no confirmation of this response; ignored");
        return;
    }
    // Runs on the transport's confirmation thread, possibly from within its
    // Transmit: waiting here for the handler, which may itself wait for the
    // transport, could never end. The request is abandoned without waiting:
    // no answer of its handler goes out any more, and the cancel reaches the
    // handler, whose stop_request is then released by the confirmation.
    bool abandon = false;
    {
        std::lock_guard state_lock(state_mutex);
        if (state == State::processing) {
            final_response_sent = true;
            abandon = true;
        }
    }
    if (abandon) {
        cancel_service();
    }
    transmit_confirmation(response, false);
}

void Conversation_impl::indication_of_transmit_confirmation()
{
    if (!access_permission.is_default_session()) {
        s3_timer->set_handler([this] { s3_timeout_handler(); }, s3_timeout);
    }
}

void Conversation_impl::s3_timeout_handler()
{
    OZ_DM_LOG_INFO("Conversation::s3_timeout_handler: S3 timeout, switch back to default session.");
    const Publish_on_leave publish(*this);
    std::lock_guard lock(state_mutex);
    // The timer decided on this expiry before it waited for the lock: a
    // request of the tester's that started meanwhile stopped S3 (its end
    // starts it again), and a new period that began meanwhile runs. Either
    // way the tester was not silent for S3, and its session stays.
    if (state != State::idle || s3_timer->is_running()) {
        OZ_DM_LOG_INFO("Conversation::s3_timeout_handler: overtaken by the tester; the session stays");
        return;
    }
    access_permission.reset_to_default_session();
    update_conversation_handler_state(inactive);
}

void Conversation_impl::reset_to_default_session()
{
    OZ_DM_LOG_INFO("Conversation::reset_to_default_session triggered from application");
    const Publish_on_leave publish(*this);
    std::lock_guard lock(state_mutex);
    if (state != State::idle) {
        reset_requested = true;
        return;
    }
    if (!access_permission.is_default_session()) {
        if (s3_timer->is_running()) {
            s3_timer->stop();
        }
        access_permission.reset_to_default_session();
        update_conversation_handler_state(inactive);
    }
}

Uds_message* Conversation_impl::get_request()
{
    std::lock_guard lock(state_mutex);
    if (Uds_message* abandoned = abandoned_request_of_this_thread()) {
        return abandoned;
    }
    return request.get();
}

Meta_info& Conversation_impl::get_request_meta_info()
{
    if (Uds_message* current = get_request()) {
        return current->meta_info;
    }
    // No request (any more): callers read an empty map, of their own thread.
    thread_local Meta_info none;
    none.clear();
    return none;
}

} // namespace oz::dm::dcm::conversation
