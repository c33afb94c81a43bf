#pragma once

// What every benchmark program does after registering its runs: run them
// with its own default run time unless the command line gives one (a later
// flag wins), print each run's ratio to its reference, and report a failure
// of its set-up as exit status 1.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ara/log/logging.h"
#include "latency.h"

namespace nx::bench {

// `print_ratios` runs after the runs, with the reporter that kept them.
inline int run_registered(int argc, char** argv, const std::string& min_time,
                          const std::function<void(const Ratio_reporter&)>& print_ratios)
{
    const std::string default_time = "--benchmark_min_time=" + min_time;
    std::vector<char*> arguments{argv[0], const_cast<char*>(default_time.c_str())};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    int result = 0;
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        result = 1;
    } else {
        Ratio_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        print_ratios(reporter);
    }
    benchmark::Shutdown();
    return result;
}

// The program's main: logging kept quiet (only failures would be worth a
// line, and none are expected), `run` with its exceptions reported.
inline int quiet_main(int argc, char** argv, const char* app_id, const char* name, int (*run)(int, char**))
{
    ara::log::InitLogging(app_id, name, ara::log::LogLevel::kFatal, static_cast<ara::log::LogMode>(0));
    // The usage is printed by benchmark::Initialize, which then ends the
    // program: asked for before `run` starts its daemons and peers, so none
    // is left running behind it.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            benchmark::Initialize(&argc, argv);
            return 0;
        }
    }
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
}

} // namespace nx::bench
