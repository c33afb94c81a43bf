#pragma once

// The way out of the core: every response leaves through Transmit of the
// transport's protocol handler, at most one per (tester, target) pair at a
// time, and each transmit confirmation finds the callback of its response.
//
// Lock discipline: `mutex` guards the table of callbacks only. Transmit of
// the transport is called without it, since the transport may confirm
// synchronously from within Transmit; callbacks run with it held and must
// not transmit. A second response of an occupied pair waits for the first
// one's confirmation, at most `confirmation_timeout` (a lost confirmation
// must not block the pair for ever), after which the stale entry is dropped.
// An entry knows the message it waits for: a confirmation of a dropped or
// abandoned response that still arrives is no confirmation of the next one,
// and it yields no result: nobody above hears of it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ara/diag/uds_transport.h"
#include "oz/dm/dcm/uds_message.h"

namespace oz::dm::dcm::transmission {

enum class Confirmation_result : std::uint8_t { pending = 0, finished = 1, failed = 2 };

using Confirmation_callback = std::function<Confirmation_result(const Uds_message& response, bool success)>;

class Transmission_handler {
public:
    // 0x7F, the request's service identifier, the code.
    virtual void transmit(const Uds_message& request, Uds_response_code_type code, Confirmation_callback callback) = 0;
    virtual void transmit(const Uds_message& request, const std::vector<std::uint8_t>& response,
                          Confirmation_callback callback) = 0;
    // The response to `request` will not be confirmed any more: its pair is
    // free for the next response and a late confirmation finds no callback.
    virtual void abandon(const Uds_message& request) = 0;

protected:
    ~Transmission_handler() = default;
};

class Transmission_handler_impl final : public Transmission_handler {
public:
    explicit Transmission_handler_impl(std::chrono::milliseconds confirmation_timeout = std::chrono::milliseconds(5000))
        : confirmation_timeout(confirmation_timeout)
    {}

    void set_transport_protocol_handler(ara::diag::udstransport::UdsTransportProtocolHandler* handler)
    {
        transport = handler;
    }
    void transmit(const Uds_message& request, Uds_response_code_type code, Confirmation_callback callback) override;
    void transmit(const Uds_message& request, const std::vector<std::uint8_t>& response,
                  Confirmation_callback callback) override;
    void transmit(std::uint16_t sa, std::uint16_t ta, Target_address_type ta_type, const Global_channel_id& channel,
                  const std::vector<std::uint8_t>& response, Confirmation_callback callback);
    // The result of the response's callback; none when no response of this
    // object waits for that confirmation.
    std::optional<Confirmation_result> transmit_confirmation(const Uds_message& response, bool success);
    void abandon(const Uds_message& request) override;

private:
    static std::uint32_t key_of(std::uint16_t sa, std::uint16_t ta) { return (std::uint32_t{sa} << 16) + ta; }

    ara::diag::udstransport::UdsTransportProtocolHandler* transport = nullptr;
    const std::chrono::milliseconds confirmation_timeout;
    std::mutex mutex;
    std::condition_variable condition;
    struct Pending {
        // The transport confirms with the message it was given; a message
        // that is gone can no longer be confirmed.
        std::weak_ptr<const Uds_message> message;
        Confirmation_callback callback;
    };
    std::map<std::uint32_t, Pending> pending;
};

} // namespace oz::dm::dcm::transmission
