#pragma once

// The find machine of one required service interface:
//
//   Down --start_find--> Initial_wait --timer/find--> Repetition (finds after
//   base, 2 base, ... until N repetitions) --> Main (no more finds).
//
// service_found enters Main from anywhere; stop_find returns to Down.

#include <memory>

#include "oz/com/bridge/someip/sd/communication/communication.h"
#include "oz/com/bridge/someip/sd/required_service_interface.h"
#include "oz/com/service/chrono/timer.h"

namespace oz::com::bridge::someip::sd::required_service_interface {

class Component : public sd::Required_service_interface {};

class Component_impl final : public Component {
public:
    Component_impl(std::shared_ptr<communication::Communication> communication,
                   std::unique_ptr<oz::com::service::chrono::Timer> timer,
                   const Required_service_interface_config& config);

    void service_found() override;
    void start_find() override;
    void stop_find() override;
    Machine_state state() const override { return m_state; }

private:
    void on_timer();
    void send_find();
    void selftransition_repetition();

    Machine_state m_state{Machine_state::Down};
    std::uint32_t m_counter{0};
    Required_service_interface_config m_config;
    std::shared_ptr<communication::Communication> m_communication;
    std::unique_ptr<oz::com::service::chrono::Timer> m_timer;
};

std::unique_ptr<Component_impl> create_component(std::shared_ptr<communication::Communication> communication,
                                                 std::unique_ptr<oz::com::service::chrono::Timer> timer,
                                                 const Required_service_interface_config& config);

} // namespace oz::com::bridge::someip::sd::required_service_interface
