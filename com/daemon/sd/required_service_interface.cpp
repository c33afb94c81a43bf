/*
 * Sends multicast finds from a single timer until the service is found, the search is stopped or
 * the repetitions are used up. start_find arms a randomly drawn wait, and from then on on_timer
 * sends a find and arms the timer for the next one, using the state and the repetition counter to
 * decide whether there is one. service_found and stop_find cut this short by stopping the timer.
 */
#include "required_service_interface_impl.h"

#include <utility>

namespace oz::com::bridge::someip::sd::required_service_interface {

Component_impl::Component_impl(std::shared_ptr<communication::Communication> communication,
                               std::unique_ptr<oz::com::service::chrono::Timer> timer,
                               const Required_service_interface_config& config)
    : m_config(config), m_communication(std::move(communication)), m_timer(std::move(timer))
{}

// Works only from Down. After service_found or a finished search the state is Main, so stop_find
// has to come first.
void Component_impl::start_find()
{
    if (m_state != Machine_state::Down) {
        return;
    }
    m_state = Machine_state::Initial_wait;
    // Drawn also when the maximum is 0, unlike the offer's initial wait.
    const std::uint32_t delay = m_communication->random_delay(m_config.initial_delay_min, m_config.initial_delay_max);
    m_timer->start(std::chrono::milliseconds(delay), [this] { on_timer(); });
}

void Component_impl::service_found()
{
    m_timer->stop();
    m_state = Machine_state::Main;
}

void Component_impl::stop_find()
{
    m_timer->stop();
    m_state = Machine_state::Down;
}

void Component_impl::send_find()
{
    serialization::Find_service_entry entry;
    entry.service_id = m_config.service_id;
    entry.instance_id = m_config.instance_id;
    entry.major_version = m_config.major_version;
    entry.minor_version = m_config.minor_version;
    entry.ttl = m_config.ttl;
    m_communication->multicast_find(entry);
    m_communication->send_multicast();
}

void Component_impl::selftransition_repetition()
{
    // The gap doubles each time: a base of 50 gives 50, then 100, then 200 ms. Shifting a 32-bit
    // value by 32 or more is undefined, hence the fixed 0 from there on.
    const std::uint32_t delay = m_counter >= 32 ? 0 : m_config.repetitions_base_delay << m_counter;
    m_timer->start(std::chrono::milliseconds(delay), [this] { on_timer(); });
}

void Component_impl::on_timer()
{
    switch (m_state) {
    case Machine_state::Initial_wait:
        send_find();
        if (m_config.repetitions_max != 0) {
            // A search started again after stop_find must begin with the base delay, not where the
            // last one ended.
            m_counter = 0;
            m_state = Machine_state::Repetition;
            selftransition_repetition();
        } else {
            m_timer->stop();
            m_state = Machine_state::Main;
        }
        break;
    case Machine_state::Repetition:
        send_find();
        ++m_counter;
        // The initial find is not counted, so a maximum of 2 gives three finds: the counter
        // reaches 1 and re-arms, then reaches 2 and enters Main.
        if (m_counter < m_config.repetitions_max) {
            selftransition_repetition();
        } else {
            m_timer->stop();
            m_state = Machine_state::Main;
        }
        break;
    // The timer is stopped on the way into both states, so there is nothing to send.
    case Machine_state::Down:
    case Machine_state::Main:
        break;
    }
}

std::unique_ptr<Component_impl> create_component(std::shared_ptr<communication::Communication> communication,
                                                 std::unique_ptr<oz::com::service::chrono::Timer> timer,
                                                 const Required_service_interface_config& config)
{
    return std::make_unique<Component_impl>(std::move(communication), std::move(timer), config);
}

} // namespace oz::com::bridge::someip::sd::required_service_interface
