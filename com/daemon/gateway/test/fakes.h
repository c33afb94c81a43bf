/*
 * Lets a test drive a gateway without a network: calls made on these objects land in public
 * vectors, journals and counters that the test reads back, while public flags and counts choose
 * whether an operation succeeds, fails or waits. Answers come inside the call itself unless a flag
 * defers them, in which case the test later completes a promise kept in the fake. Flags therefore
 * have to be set before the call they steer. Peers and multicast receivers are recorded through
 * weak pointers, so a test can see whether the gateway still holds them. Nothing here locks, so
 * calls and checks belong on one thread.
 */
#pragma once

// Stand-ins for what a gateway talks to (the SOME/IP server and client, the
// connector's dispatchers, SD's required service), each recording what it
// was asked to do.

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/required_service.h"
#include "oz/com/completed_future.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/exceptions.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/bridge/someip/sd/provided_service.h"
#include "oz/com/identity.h"

namespace oz::com::bridge::someip::gateway::test {

using oz::com::service::net::Endpoint;

// The vector is moved into a buffer on the heap that goes to the view as a shared pointer, so the
// payload does not point into this function's locals. Being inline lets several test sources
// include the header without duplicate definitions.
inline nx::com::runtime::Serialized_payload bytes(std::vector<std::uint8_t> data)
{
    return {0, nx::com::runtime::Payload_view(std::make_shared<nx::com::runtime::Payload_buffer>(std::move(data)))};
}

// Copies the payload out, so the result stays valid after the payload is gone.
inline std::vector<std::uint8_t> bytes_of(const nx::com::runtime::Serialized_payload& payload)
{
    // The braces pick the vector's range constructor: begin and end mark a range to copy and are
    // not two elements.
    return {payload.payload.begin, payload.payload.end};
}

// Carries an endpoint and nothing else; the identity is a default one, so code that tells peers
// apart by identity sees them all as equal.
class Fake_remote final : public protocol::Remote_client {
public:
    explicit Fake_remote(Endpoint endpoint) : m_endpoint(std::move(endpoint)) {}
    const Endpoint& endpoint() const override { return m_endpoint; }
    oz::com::Identity remote_identity() const override { return {}; }

private:
    Endpoint m_endpoint;
};

// One send call as plain owned data. An entry can be compared with expected bytes and addresses
// long after the message itself has gone.
struct Sent_message {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> payload;
    std::vector<std::string> to;
};

// Takes a deep copy of header and payload, because the message is borrowed for the duration of the
// send. Fake_server passes the destinations; Fake_client passes an empty list, since its single
// peer is held in `remote`.
inline Sent_message record(const protocol::Message_tx& message, std::vector<std::string> to)
{
    return {{message.header.bytes.begin(), message.header.bytes.end()}, bytes_of(message.payload), std::move(to)};
}

class Fake_server final : public protocol::Server {
public:
    bool start_impl(protocol::Request_handler handler) override
    {
        ++starts;
        // The first handler stays until stop() clears it, so a repeated start raises `starts` but
        // cannot replace the handler in use. It is stored even when `listening` is false: a test
        // can refuse the first start and accept a retry while the handler is already in place.
        if (!this->handler) {
            this->handler = std::move(handler);
        }
        return listening;
    }
    void send(const protocol::Message_tx& message, const std::shared_ptr<protocol::Remote_client>& client) override
    {
        // The client is dereferenced for its address, so it must not be null. A null result from
        // get_remote_client has to be dealt with before sending.
        sent.push_back(record(message, {client->endpoint().to_string()}));
    }
    // One call makes one entry however many receivers it has: three endpoints give one
    // Sent_message with three addresses in `to`, in the order given. Counting `sent` thus counts
    // send calls and not datagrams.
    void send_to_endpoints(const protocol::Message_tx& message, const std::vector<Endpoint>& endpoints) override
    {
        std::vector<std::string> to;
        for (const auto& endpoint : endpoints) {
            to.push_back(endpoint.to_string());
        }
        sent.push_back(record(message, std::move(to)));
    }
    std::shared_ptr<protocol::Remote_client> get_remote_client(const Endpoint& endpoint) override
    {
        // A TCP peer exists only once its connection does, so the answer is null until the test
        // sets `tcp_connected`. Nothing goes into `handed` in that case. UDP needs no connection
        // and gets a peer on each request.
        if (endpoint.protocol() == Endpoint::protocol_tcp && !tcp_connected) {
            return nullptr;
        }
        auto remote = std::make_shared<Fake_remote>(endpoint);
        // Stored as a weak pointer, so this record does not keep the peer alive; an expired entry
        // means that its last holder has let go of it.
        handed.push_back(remote);
        return remote;
    }
    // Clearing the handler lets the next start_impl install a new one.
    void stop() override { handler = nullptr; }
    const Endpoint& local_endpoint() const override { return m_local; }
    oz::com::Identity identity() const override { return {}; }

    protocol::Request_handler handler;
    std::vector<Sent_message> sent;
    // Every peer handed out; alive while someone holds it.
    std::vector<std::weak_ptr<protocol::Remote_client>> handed;
    bool tcp_connected{false};
    // What start_impl answers, and how often it was asked.
    bool listening{true};
    int starts{0};

private:
    Endpoint m_local{Endpoint::protocol_udp, "127.0.0.1", 30501, 0};
};

class Fake_service_dispatcher final : public oz::com::connector::Gateway_service_dispatcher {
public:
    // Completes at once, or when the test sets `started` with `defer_start`.
    nx::com::Future<void> start() override
    {
        // The deferred future comes from the single promise `started`, so one fake stands for one
        // deferred start.
        return defer_start ? started.get_future() : oz::com::completed_future();
    }
    // Completes at once, fails when `fail_stop` is set, or completes when
    // the test sets `stopped` with `defer_stop`.
    nx::com::Future<void> stop() override
    {
        // Counted before the outcome is chosen, so deferred and failing stops are included.
        ++stops;
        // Deferral is looked at before failure: with both flags set, the stop waits for the test
        // and `fail_stop` has no effect. A test that wants a late failure sets an exception on
        // `stopped`.
        if (defer_stop) {
            return stopped.get_future();
        }
        if (!fail_stop) {
            return oz::com::completed_future();
        }
        // The promise may be local because the future shares its state: the exception set here is
        // still delivered after the promise is destroyed.
        nx::com::Promise<void> failed;
        failed.set_exception(std::make_exception_ptr(std::runtime_error("dispatcher stop failed")));
        return failed.get_future();
    }
    // Subscribe, unsubscribe, update and call entries go into the same journal as text, so a test
    // can check their order across kinds, for instance "subscribe 5" before "update 5". The flag
    // passed along is not recorded.
    void subscribe_event(std::uint16_t id, bool) override { journal.push_back("subscribe " + std::to_string(id)); }
    void unsubscribe_event(std::uint16_t id) override { journal.push_back("unsubscribe " + std::to_string(id)); }
    void request_event_update(std::uint16_t id) override { journal.push_back("update " + std::to_string(id)); }
    nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
    call_method(std::uint16_t id, nx::com::runtime::Serialized_payload,
                oz::com::connector::Reply_handler&& reply) override
    {
        journal.push_back("call " + std::to_string(id));
        // The reply handler is kept and not run, so the test decides when, and whether, the local
        // service answers. Entries stand in the order of the "call" lines in the journal.
        replies.push_back(std::move(reply));
        nx::com::Promise<std::shared_ptr<nx::com::runtime::Method_call>> promise;
        // The future is ready at once and holds a null call object. Code using this fake must get
        // its result through the reply handler and must not dereference that pointer.
        promise.set_value(nullptr);
        return promise.get_future();
    }
    oz::com::connector::Service_interface_description get_service_interface_description() const override { return {}; }
    void set_identity(const oz::com::Identity&) override {}

    std::vector<std::string> journal;
    std::vector<oz::com::connector::Reply_handler> replies;
    bool fail_stop{false};
    int stops{0};
    bool defer_start{false};
    nx::com::Promise<void> started;
    bool defer_stop{false};
    nx::com::Promise<void> stopped;
};

class Found_instance final : public nx::com::runtime::Service_instance {
public:
    const nx::com::runtime::Instance_id& get_instance_id() const override { return m_instance; }
    const nx::com::runtime::Service_id& get_service_id() const override { return m_service; }
    // Throwing makes a test fail visibly if code reaches for the runtime's internals instead of
    // using the two ids.
    nx::com::runtime::detail::Service_instance_impl& access_impl() override { throw std::logic_error("unused"); }

private:
    nx::com::runtime::Instance_id m_instance{"1"};
    nx::com::runtime::Service_id m_service{"svc"};
};

// Reports one instance as soon as a search starts; the direct lookup finds nothing, so code has to
// take the subscription path to get a handle.
class Finding_at_once final : public oz::com::connector::Service_finder {
public:
    std::vector<nx::com::runtime::Service_handle> find_service(const nx::com::runtime::Service_id&,
                                                               const nx::com::runtime::Instance_id&) override
    {
        return {};
    }
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>
    start_find_service(oz::com::connector::Find_handler handler, const nx::com::runtime::Service_id&,
                       const nx::com::runtime::Instance_id&) override
    {
        // The handler runs before this function returns, so the caller hears of the instance while
        // it does not yet hold the subscription handle. The ids searched for play no part: the
        // result is a Found_instance with its fixed ids.
        handler({std::make_shared<Found_instance>()});
        return std::make_shared<nx::com::runtime::Service_finder::Subscription_handle>();
    }
};

// Makes fake gateway dispatchers and keeps them; the first `failing_stops`
// of them fail their stop.
class Dispatchers final : public oz::com::connector::Service_dispatcher_factory {
public:
    std::shared_ptr<oz::com::connector::Service_dispatcher>
    create_service_dispatcher(oz::com::connector::Client&, nx::com::runtime::Service_handle, std::vector<std::uint32_t>,
                              oz::com::connector::Service_interface_description) const override
    {
        return nullptr;
    }
    std::shared_ptr<oz::com::connector::Gateway_service_dispatcher>
    create_gateway_service_dispatcher(oz::com::connector::Client& client, nx::com::runtime::Service_handle,
                                      std::vector<std::uint32_t>) const override
    {
        // Each gateway creation appends here and, through make(), to `made`, so `clients[i]` is
        // the gateway served by `made[i]`. Both overloads have to keep the two pushes paired. The
        // pointer does not own the gateway and may be used only while that gateway lives.
        clients.push_back(&client);
        return make();
    }
    std::shared_ptr<oz::com::connector::Gateway_service_dispatcher>
    create_gateway_service_dispatcher(oz::com::connector::Client& client, nx::com::runtime::Service_handle,
                                      std::vector<std::uint32_t>,
                                      oz::com::connector::Service_interface_description) const override
    {
        clients.push_back(&client);
        return make();
    }

    // Set the counts before the gateway creates its dispatchers: make() copies them into the new
    // fake, and later changes do not reach those already made. A dispatcher covered by both counts
    // defers its stop, since stop() looks at that flag first.
    std::size_t failing_stops{0};
    // The first `deferred_stops` of them complete their stop when the test says.
    std::size_t deferred_stops{0};
    bool defer_starts{false};
    // Mutable because the factory's create functions are const but still have to record what they
    // made.
    mutable std::vector<std::shared_ptr<Fake_service_dispatcher>> made;
    // The gateway each dispatcher serves, to report the local service's state to.
    mutable std::vector<oz::com::connector::Client*> clients;

private:
    std::shared_ptr<Fake_service_dispatcher> make() const
    {
        made.push_back(std::make_shared<Fake_service_dispatcher>());
        // The new fake is already in the list, so the size is its number counted from one. With
        // `failing_stops` at 1, the first gives 1 <= 1 and fails its stop, while the second gives
        // 2 <= 1 and does not; with 0 none fails. The order of push and comparison matters for
        // this.
        made.back()->fail_stop = made.size() <= failing_stops;
        made.back()->defer_start = defer_starts;
        made.back()->defer_stop = made.size() <= deferred_stops;
        return made.back();
    }
};

// Writes into a journal owned by the test, so several objects can share one list and the order
// between them can be checked. That list has to outlive this object, which holds only a reference.
class Recorded_offer final : public sd::Provided_service {
public:
    explicit Recorded_offer(std::vector<std::string>& journal) : m_journal(journal) {}
    void find_indication(const sd::Find_entry&) override { m_journal.push_back("find"); }
    void subscribe_indication(const sd::Subscribe_entry&) override { m_journal.push_back("subscribe"); }
    void start_offer(Subscription_factory factory, const Endpoint& endpoint) override
    {
        m_journal.push_back("offer " + endpoint.to_string());
        subscriptions = std::move(factory);
    }
    // What the latest offer gave SD to take subscriptions with.
    Subscription_factory subscriptions;
    // The factory in `subscriptions` stays in place after the offer ends, so a test can still call
    // it then.
    void stop_offer() override { m_journal.push_back("stop offer"); }
    sd::Machine_state state() const override { return sd::Machine_state::Down; }
    void reset() override {}

private:
    std::vector<std::string>& m_journal;
};

class Fake_connection final : public protocol::Server_connection {
public:
    oz::com::Identity remote_identity() const override { return {}; }
};

class Fake_client final : public protocol::Client {
public:
    // A later handler replaces the earlier one, unlike in Fake_server, where the first stays until
    // stop().
    void set_message_handler(Message_handler handler) override { this->handler = std::move(handler); }
    void set_remote_endpoint(const Endpoint& endpoint) override { remote = endpoint; }
    std::shared_ptr<protocol::Server_connection> connect(State_handler handler) override
    {
        // Refused attempts are counted too. With `refuse_connects` at 2, the first two calls
        // return null and the third connects, leaving `connects` at 3.
        ++connects;
        // Stored before the refusal check, so the test can report a state through it even after a
        // refused attempt.
        state_handler = std::move(handler);
        if (refuse_connects > 0) {
            --refuse_connects;
            return nullptr;
        }
        auto connection = std::make_shared<Fake_connection>();
        // The connected state is reported before the connection is returned, so the caller's
        // handler must cope with not holding the connection yet.
        state_handler(Connection_state::connected);
        return connection;
    }
    // Joins every group asked for, unless it stands for a TCP client, which
    // cannot join one.
    std::shared_ptr<protocol::Server_connection> connect_multicast_impl(const Endpoint& group) override
    {
        // Recorded before the TCP check, so `joined` also lists the groups that were refused,
        // while `receivers` holds successful joins only. The two may therefore differ in length.
        joined.push_back(group.to_string());
        if (tcp) {
            return nullptr;
        }
        auto receiver = std::make_shared<Fake_connection>();
        receivers.push_back(receiver);
        return receiver;
    }
    void send(const protocol::Message_tx& message) override { sent.push_back(record(message, {})); }
    const Endpoint& local_endpoint() const override { return m_local; }

    Message_handler handler;
    State_handler state_handler;
    std::vector<Sent_message> sent;
    Endpoint remote;
    int connects{0};
    int refuse_connects{0};
    bool tcp{false};
    // Every group a join was asked for, and the receivers handed out (alive
    // while someone holds them).
    std::vector<std::string> joined;
    std::vector<std::weak_ptr<protocol::Server_connection>> receivers;

private:
    Endpoint m_local{Endpoint::protocol_udp, "127.0.0.1", 30502, 0};
};

class Fake_required_service final : public sd::Required_service {
public:
    void offer_indication(const sd::Offer_entry&) override { ++offers; }
    void subscribe_ack_indication(const sd::Subscribe_ack_entry&) override {}
    std::unique_ptr<Eventgroup_subscription> request_eventgroup(Eventgroup_request, State_callback state,
                                                                nx::com::optional<Endpoint>,
                                                                nx::com::optional<Endpoint>) override
    {
        ++eventgroup_requests;
        // A further request overwrites the callback, so with several eventgroups the test can
        // answer just the last one asked for; `eventgroup_requests` still counts them all.
        subscription_state = std::move(state);
        return std::make_unique<Eventgroup_subscription>();
    }
    int offers{0};
    int eventgroup_requests{0};
    // What SD reports the latest requested eventgroup's acknowledgements to.
    State_callback subscription_state;
};

class Fake_client_dispatcher final : public oz::com::connector::Gateway_client_dispatcher {
public:
    // Fails with `refuse_start` as its text when that is set, as a local
    // registration of a refused id does.
    nx::com::Future<void> start() override
    {
        // The string is both switch and message: an empty text means success, and any other text
        // becomes that of the exception. The failure arrives through the future and is not thrown
        // from start().
        if (refuse_start.empty()) {
            return oz::com::completed_future();
        }
        nx::com::Promise<void> refused;
        refused.set_exception(std::make_exception_ptr(oz::com::Invalid_argument_exception(refuse_start)));
        return refused.get_future();
    }
    std::string refuse_start;
    // Completes at once, or with `defer_stop` when the test completes it.
    nx::com::Future<void> stop() override
    {
        if (!defer_stop) {
            return oz::com::completed_future();
        }
        // Each deferred stop gets its own promise, completed separately through `stops`. A deque
        // keeps references to its elements valid when it grows at the end, so another stop may be
        // added while code is still working with an earlier promise.
        stops.emplace_back();
        return stops.back().get_future();
    }
    void update_event(std::uint16_t id, std::vector<nx::com::runtime::Serialized_payload> samples) override
    {
        // A batch is flattened to one entry per sample: two samples of event 5 give two pairs with
        // id 5, in order, and an empty batch leaves no trace.
        for (const auto& sample : samples) {
            events.emplace_back(id, bytes_of(sample));
        }
    }
    void update_requested_event(std::uint16_t, std::vector<nx::com::runtime::Serialized_payload>) override {}
    void update_event_subscription_state(std::uint16_t, nx::com::runtime::Event_state) override {}
    void start_offer() override { ++offers; }
    void stop_offer() override { ++withdrawals; }
    nx::com::Future<void> start_local() override { return oz::com::completed_future(); }
    bool event_update_on_subscription_requested(std::uint16_t) const override { return update_on_subscription; }
    void set_identity(const oz::com::Identity&) override {}

    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> events;
    int offers{0};
    int withdrawals{0};
    bool defer_stop{false};
    // What the local clients asked for: the value of an event at subscription.
    bool update_on_subscription{false};
    std::deque<nx::com::Promise<void>> stops;
};

// Returns the same dispatcher for every creation, so its flags act on all instances of all
// gateways that use this factory, and its counters add up across them.
class Fake_client_dispatcher_factory final : public oz::com::connector::Client_dispatcher_factory {
public:
    std::shared_ptr<oz::com::connector::Client_dispatcher>
    create_client_dispatcher(oz::com::connector::Service&, nx::com::runtime::Service_id, nx::com::runtime::Instance_id,
                             std::vector<std::uint32_t>,
                             oz::com::connector::Service_interface_description) const override
    {
        return dispatcher;
    }
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher>
    create_gateway_client_dispatcher(oz::com::connector::Service&, nx::com::runtime::Service_id,
                                     nx::com::runtime::Instance_id, std::vector<std::uint32_t>,
                                     oz::com::connector::Service_interface_description) const override
    {
        return dispatcher;
    }
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher>
    create_gateway_client_dispatcher_no_iam(oz::com::connector::Service&, nx::com::runtime::Service_id,
                                            nx::com::runtime::Instance_id instance, std::vector<std::uint32_t>,
                                            oz::com::connector::Service_interface_description) const override
    {
        // The name is recorded at creation, before the dispatcher is started, so an instance whose
        // start is then refused is listed too. The other two create functions record nothing.
        instances.push_back(instance.to_string());
        return dispatcher;
    }

    // Made together with the factory, so a test can set flags on it before any gateway exists.
    std::shared_ptr<Fake_client_dispatcher> dispatcher = std::make_shared<Fake_client_dispatcher>();
    mutable std::vector<std::string> instances;
};

} // namespace oz::com::bridge::someip::gateway::test
