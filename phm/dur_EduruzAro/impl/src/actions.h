#pragma once

// Recovery actions and the ordered lists the rules run. An action does no
// work itself: it calls one operation of the health manager's action control.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ara::phm {

class Action_control_interface {
public:
    virtual ~Action_control_interface() = default;
    virtual void set_watchdog_reset() = 0;
    virtual void restart_instance(const std::string& instance_id) = 0;
    virtual void stop_instance(const std::string& instance_id) = 0;
    virtual void reset_platform() = 0;
    virtual void callback(const std::string& name) = 0;
};

} // namespace ara::phm

namespace ara::phm::action {

// Whether the recovery requests made while one action list ran reached the
// execution manager. The requests travel on the recovery thread, so the
// answer comes cycles later; a list that is running is the "current" one of
// its thread, and the health manager ties each request to it.
class Delivery_report {
public:
    void mark_failed() { m_failed.store(true); }
    bool failed() const { return m_failed.load(); }

    // The report of the list running on this thread; empty outside a run.
    static std::shared_ptr<Delivery_report> current();

    class Scope {
    public:
        explicit Scope(std::shared_ptr<Delivery_report> report);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Delivery_report> m_outer;
    };

private:
    std::atomic<bool> m_failed{false};
};

enum class Execution_mode : std::uint8_t { triggered_on_evaluation = 0, triggered_on_change = 1 };
enum class Action_type : std::uint8_t {
    application_control = 0,
    reset_platform_instance = 1,
    watchdog_reset = 2,
    callback = 3
};
enum class Control_type : std::uint8_t { terminate = 0, restart = 1 };
enum class Restart_type : std::uint8_t { reset_vm = 0, reset_mcu = 1, reset_ecu = 2 };

class Action_item {
public:
    Action_item(Action_control_interface* control, std::uint32_t order) : m_control(control), m_order(order) {}
    virtual ~Action_item() = default;
    virtual void execute() = 0;
    std::uint32_t get_order() const { return m_order; }

protected:
    Action_control_interface* m_control;

private:
    std::uint32_t m_order;
};

class Application_control final : public Action_item {
public:
    Application_control(Action_control_interface* control, std::string instance_id, Control_type type,
                        std::uint32_t order)
        : Action_item(control, order), m_instance_id(std::move(instance_id)), m_type(type)
    {}
    void execute() override;

private:
    std::string m_instance_id;
    Control_type m_type;
};

class Restart_platform_instance final : public Action_item {
public:
    Restart_platform_instance(Action_control_interface* control, Restart_type type, std::uint32_t order)
        : Action_item(control, order), m_type(type)
    {}
    void execute() override;

private:
    Restart_type m_type;
};

class Watchdog_reset final : public Action_item {
public:
    Watchdog_reset(Action_control_interface* control, std::uint32_t order) : Action_item(control, order) {}
    void execute() override;
};

class Callback_function final : public Action_item {
public:
    Callback_function(Action_control_interface* control, std::string name, std::uint32_t order)
        : Action_item(control, order), m_name(std::move(name))
    {}
    void execute() override;

private:
    std::string m_name;
};

class Action_list {
public:
    // Sorts by order; equal orders throw std::runtime_error.
    Action_list(Execution_mode mode, std::vector<std::unique_ptr<Action_item>>&& actions);
    virtual ~Action_list() = default;

    Execution_mode get_execution_mode() const { return m_mode; }
    std::size_t size() const { return m_actions.size(); }
    void execute();

private:
    std::vector<std::unique_ptr<Action_item>> m_actions;
    Execution_mode m_mode;
};

} // namespace ara::phm::action
