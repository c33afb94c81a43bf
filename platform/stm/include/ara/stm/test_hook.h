#pragma once

// Test side of the state-management stand-in: announce states to the
// clients of this process and read back their confirmations.

#include <chrono>
#include <string>
#include <vector>

namespace ara::stm::test {

struct Confirmation {
    std::string component;
    unsigned int sequence = 0;
    std::string state;
    int result = 0;
    friend bool operator==(const Confirmation&, const Confirmation&) = default;
};

// Queues `state` for every live client and returns its sequence number
// (counting from 1 in each process).
unsigned int announce(const std::string& state);

// Every confirmation so far, in arrival order.
std::vector<Confirmation> confirmations();

// True once `sequence` was confirmed by some client within `timeout`.
bool wait_confirmed(unsigned int sequence, std::chrono::milliseconds timeout);

} // namespace ara::stm::test
