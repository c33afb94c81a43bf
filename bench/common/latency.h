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
    // Times the scope it lives in: `const auto lap = latencies.lap();` as the
    // first line of the timed loop's body.
    class Lap {
    public:
        explicit Lap(Latencies& owner) : m_owner(owner), m_start(std::chrono::steady_clock::now()) {}
        Lap(const Lap&) = delete;
        Lap& operator=(const Lap&) = delete;
        ~Lap() { m_owner.add(std::chrono::steady_clock::now() - m_start); }

    private:
        Latencies& m_owner;
        std::chrono::steady_clock::time_point m_start;
    };
    [[nodiscard]] Lap lap() { return Lap(*this); }

    void report(benchmark::State& state)
    {
        if (m_samples.empty()) {
            return;
        }
        std::sort(m_samples.begin(), m_samples.end());
        // Runs on several threads report the mean of their threads' figures.
        state.counters["p50_us"] = benchmark::Counter(m_samples[m_samples.size() / 2], benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] = benchmark::Counter(
            m_samples[std::min(m_samples.size() - 1, m_samples.size() * 99 / 100)], benchmark::Counter::kAvgThreads);
    }

private:
    std::vector<double> m_samples;
};

// Keeps every run's percentiles under its name; `print_ratio`
// prints one run against another.
class Ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the median of the repetitions' figures stands
            // for the run (it comes after them); without, the run itself.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type == Run::RT_Iteration || median) && !run.error_occurred) {
                // Without the suffixes of the run's options (time), but with
                // the number of threads of a run on several.
                std::string name = run.run_name.function_name;
                if (!run.run_name.args.empty()) {
                    name += "/" + run.run_name.args;
                }
                if (!run.run_name.threads.empty()) {
                    name += "/" + run.run_name.threads;
                }
                auto& entry = m_results[name];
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

    // One line: "ratio <name>_vs_<reference>: p50 <x> p99 <y>", each the
    // run's percentile over the reference's.
    void print_ratio(const std::string& name, const std::string& reference) const
    {
        start_ratios();
        const auto found = m_results.find(name);
        const auto base = m_results.find(reference);
        if (found == m_results.end() || base == m_results.end()) {
            std::printf("ratio %s_vs_%s: missing run\n", name.c_str(), reference.c_str());
            return;
        }
        print_ratio_line(name + "_vs_" + reference, found->second.counters, base->second.counters);
    }

    // One line: "ratio <name>_vs_<first>+<second>...", the run's percentile
    // over the sum of the references' (a floor made of parts measured apart).
    void print_ratio_to_sum(const std::string& name, const std::vector<std::string>& references) const
    {
        start_ratios();
        const auto found = m_results.find(name);
        std::map<std::string, double> sum;
        const std::string joined = sum_of(references, sum);
        if (found == m_results.end() || joined.empty()) {
            std::printf("ratio %s_vs_%s: missing run\n", name.c_str(), join(references).c_str());
            return;
        }
        print_ratio_line(name + "_vs_" + joined, found->second.counters, sum);
    }

    // One line: "ratio <first>+<second>..._vs_<reference>", the sum of the
    // parts' percentiles over the reference's: such a floor against the
    // reference a goal is set on.
    void print_sum_ratio(const std::vector<std::string>& parts, const std::string& reference) const
    {
        start_ratios();
        const auto base = m_results.find(reference);
        std::map<std::string, double> sum;
        const std::string joined = sum_of(parts, sum);
        if (base == m_results.end() || joined.empty()) {
            std::printf("ratio %s_vs_%s: missing run\n", join(parts).c_str(), reference.c_str());
            return;
        }
        print_ratio_line(joined + "_vs_" + reference, sum, base->second.counters);
    }

    static void print_ratio_line(const std::string& name, const std::map<std::string, double>& run,
                                 const std::map<std::string, double>& reference)
    {
        std::printf("ratio %s:", name.c_str());
        for (const char* key : {"p50_us", "p99_us"}) {
            const auto value = run.find(key);
            const auto base = reference.find(key);
            if (value == run.end() || base == reference.end() || base->second <= 0) {
                std::printf(" %.3s n/a", key);
            } else {
                std::printf(" %.3s %.2f", key, value->second / base->second);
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

    // Every run whose name holds `part`, against the run named with
    // `reference_part` in its place.
    void print_ratios_replacing(const std::string& part, const std::string& reference_part) const
    {
        for (const auto& entry : m_results) {
            const auto at = entry.first.find(part);
            if (at != std::string::npos) {
                std::string reference = entry.first;
                reference.replace(at, part.size(), reference_part);
                print_ratio(entry.first, reference);
            }
        }
    }

private:
    // The console output ends with an open colour reset: the ratios start on
    // a fresh line of their own.
    void start_ratios() const
    {
        if (!m_ratios_started) {
            std::printf("\n");
            m_ratios_started = true;
        }
    }

    static std::string join(const std::vector<std::string>& names)
    {
        std::string joined;
        for (const auto& name : names) {
            joined += (joined.empty() ? "" : "+") + name;
        }
        return joined;
    }

    // Adds up the percentiles of the runs `names` into `sum`; their names
    // joined with "+", or empty when one of them is missing.
    std::string sum_of(const std::vector<std::string>& names, std::map<std::string, double>& sum) const
    {
        for (const auto& name : names) {
            const auto found = m_results.find(name);
            if (found == m_results.end()) {
                return {};
            }
            for (const auto& [key, value] : found->second.counters) {
                sum[key] += value;
            }
        }
        return join(names);
    }

    struct Result {
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> m_results;
    mutable bool m_ratios_started = false;
};

} // namespace nx::bench
