#pragma once

// Shared by the benchmarks: per-iteration latencies reported as p50/p99
// counters, and a console reporter that prints each run's ratio to the
// reference it was measured against in the same binary.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace nx::bench {

class Latencies {
public:
    explicit Latencies(const benchmark::State& state)
    {
        m_samples.reserve(static_cast<std::size_t>(state.max_iterations));
    }
    void add(std::chrono::steady_clock::duration elapsed)
    {
        if (m_samples.size() < m_samples.capacity()) {
            m_samples.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        }
    }
    void report(benchmark::State& state)
    {
        if (m_samples.empty()) {
            return;
        }
        std::sort(m_samples.begin(), m_samples.end());
        state.counters["p50_us"] = m_samples[m_samples.size() / 2];
        state.counters["p99_us"] = m_samples[std::min(m_samples.size() - 1, m_samples.size() * 99 / 100)];
    }

private:
    std::vector<double> m_samples;
};

// Keeps every run's mean time and percentiles under its name; `print_ratio`
// prints one run against another.
class Ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Without the suffixes of the run's options (time, threads).
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                auto& entry = m_results[name];
                entry.time = run.GetAdjustedRealTime();
                for (const char* key : {"p50_us", "p99_us"}) {
                    const auto found = run.counters.find(key);
                    if (found != run.counters.end()) {
                        entry.counters[key] = found->second.value;
                    }
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const std::string& name, const std::string& reference) const
    {
        const auto found = m_results.find(name);
        const auto base = m_results.find(reference);
        if (found == m_results.end() || base == m_results.end() || base->second.time <= 0) {
            return;
        }
        std::printf("ratio %s / %s: mean %.2f", name.c_str(), reference.c_str(),
                    found->second.time / base->second.time);
        for (const auto& [key, value] : found->second.counters) {
            const auto base_value = base->second.counters.find(key);
            if (base_value != base->second.counters.end() && base_value->second > 0) {
                std::printf(", %s %.2f", key.c_str(), value / base_value->second);
            }
        }
        std::printf("\n");
    }

    // Every other run against `reference`.
    void print_ratios_to(const std::string& reference) const
    {
        for (const auto& entry : m_results) {
            if (entry.first != reference) {
                print_ratio(entry.first, reference);
            }
        }
    }

private:
    struct Result {
        double time = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> m_results;
};

} // namespace nx::bench
