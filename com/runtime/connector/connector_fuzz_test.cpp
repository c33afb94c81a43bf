// Runs the connector's stateful fuzz entry on fixed pseudo-random inputs, so
// that every test run covers it under the sanitizers without libFuzzer.

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "connector_fuzz.h"

namespace oz::com::connector::fuzz {
namespace {

constexpr int inputs_per_batch = 60;

// Steps of five bytes: the operation, then its arguments. Plain random bytes
// rarely get a consumer connected, so most inputs favour the operations that
// build up state (providers, consumers, offers) and use it (subscriptions,
// calls, samples, decisions); every fourth input is plain random bytes.
std::vector<std::uint8_t> input_for(std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> input{static_cast<std::uint8_t>(byte(random))};
    if (seed % 4 == 3) {
        std::uniform_int_distribution<int> length(8, 600);
        input.resize(static_cast<std::size_t>(length(random)));
        for (auto& value : input) {
            value = static_cast<std::uint8_t>(byte(random));
        }
        return input;
    }
    // A provider of svc/1 offered with types {0, 1}, a local consumer and a
    // gateway consumer without description started on it; the random steps
    // then build on that.
    const std::uint8_t setup[] = {0, 0, 0x60, 0x33, 0, 7, 0, 0, 0x0A, 0x33, 7, 1, 0, 0x1A, 0x33};
    input.insert(input.end(), std::begin(setup), std::end(setup));
    // Weight of each of the 24 operations.
    std::discrete_distribution<int> operation({4, 3, 1, 1, 1, 3, 1, 4, 2, 3, 2, 2, 3, 2, 1, 1, 3, 1, 2, 1, 1, 1, 1, 1});
    std::uniform_int_distribution<int> steps(10, 120);
    for (int step = steps(random); step > 0; --step) {
        input.push_back(static_cast<std::uint8_t>(operation(random)));
        for (int i = 0; i < 4; ++i) {
            input.push_back(static_cast<std::uint8_t>(byte(random)));
        }
    }
    return input;
}

class Connector_fuzz_test : public ::testing::TestWithParam<int> {};

TEST_P(Connector_fuzz_test, runs_fixed_inputs_to_the_end)
{
    const auto batch = static_cast<std::uint32_t>(GetParam());
    for (std::uint32_t i = 0; i < inputs_per_batch; ++i) {
        const auto seed = batch * inputs_per_batch + i;
        SCOPED_TRACE(seed);
        const auto input = input_for(seed);
        run_operations(input.data(), input.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Connector_fuzz_test, ::testing::Range(0, 5));

TEST(Connector_fuzz_edge_test, empty_and_tiny_inputs)
{
    run_operations(nullptr, 0);
    const std::uint8_t one[] = {1};
    run_operations(one, sizeof one);
    // With access control and every question held: an offer answered from
    // another thread, a consumer whose start, subscription and call are still
    // waiting when it stops, and questions left unanswered at the end.
    const std::uint8_t held[] = {
        1, // access control
        17, 0, 3,    0,    0,    17, 1, 3, 0, 0, 17, 2, 3, 0, 0, 17, 3, 3, 0, 0, // hold all
        0,  0, 0x60, 0x33, 0, // provider of svc/1, offered
        16, 0, 1,    0,    0, // offer allowed
        7,  0, 0,    0x0A, 0x33, // consumer, started
        9,  0, 0,    0,    0, // subscription
        12, 0, 0x81, 0,    0, // call
        14, 0, 0,    0,    0, // consumer stopped
        16, 0, 1,    0,    0,    16, 0, 1, 0, 0, // two answers after the stop
    };
    run_operations(held, sizeof held);
}

} // namespace
} // namespace oz::com::connector::fuzz
