#pragma once

#include <functional>
#include <utility>

namespace oz::com {

// Completion token of asynchronous stops: shared copies travel with every
// piece of outstanding work, and the action runs when the last copy goes.
class Final_action {
public:
    Final_action() = default;
    explicit Final_action(std::function<void()> action) : m_action(std::move(action)) {}
    Final_action(const Final_action&) = delete;
    Final_action& operator=(const Final_action&) = delete;
    ~Final_action()
    {
        if (m_action) {
            try {
                m_action();
            } catch (...) {
                // A destructor has nobody to report to; the owner logs its own failures.
            }
        }
    }

private:
    std::function<void()> m_action;
};

} // namespace oz::com
