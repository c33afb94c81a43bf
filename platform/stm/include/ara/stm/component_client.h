#pragma once

// Stand-in for the state-management component client: a component registers
// with a callback that hears every machine-state announcement on a thread of
// the client's own, and confirms each announcement with its sequence number.
// Nothing outside the process announces states here; tests do it through
// ara/stm/test_hook.h.

#include <functional>
#include <memory>
#include <string>

namespace ara::stm {

class ComponentClient {
public:
    using StateCallback = std::function<void(const ComponentClient&, unsigned int, const std::string&)>;

    virtual ~ComponentClient() = default;
    // Confirms the announcement `sequence` of `state`; 0 as `result` means
    // the component reached the state. Returns 0 when the confirmation was
    // taken.
    virtual int confirmComponentState(unsigned int sequence, const std::string& state, int result) const = 0;
};

// The callback runs on the client's thread, one announcement at a time and
// never after the client was destroyed. An empty component name or callback
// throws std::invalid_argument.
std::unique_ptr<ComponentClient> createComponentClient(const std::string& component,
                                                       ComponentClient::StateCallback callback);

} // namespace ara::stm
