// A fake provider of the outside diagnostic data distribution service, for
// the tests of the launcher's logging switch: offers instance "1" and
// answers getDiagnosticDataValues with one data byte, the logging flag.
// Standard input: "1" or "0" sets the flag and notifies dataValuesHash;
// "slow" makes each later answer come 1 s after the call; "hold" keeps the
// answer to the next call back until "release" (later calls are answered
// as before); end of input stops it. Standard output: "offered", then
// "asked" for each call ("held" after it for the one held back, "answered"
// once a slow or held answer went); "set 1" or "set 0" once a flag read
// from standard input is what calls are answered, and "holding" once the
// next call will be held.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "oz/com/runtime/component_singleton.h"
#include "qzg/services/diagnosticdatadistribution/DiagnosticDataDistribution.h"

namespace {

namespace ddd = qzg::services::diagnosticdatadistribution;

class Provider final : public ddd::skeleton::DiagnosticDataDistributionSkeleton {
public:
    Provider() : DiagnosticDataDistributionSkeleton("1", oz::com::cpp_binding::Method_call_processing_mode::event) {}

    nx::com::Future<ddd::DiagnosticDataDistribution::getDiagnosticData::Output>
    getDiagnosticData(const std::uint32_t&, const std::uint32_t&) override
    {
        nx::com::Promise<ddd::DiagnosticDataDistribution::getDiagnosticData::Output> promise;
        promise.set_value({});
        return promise.get_future();
    }

    nx::com::Future<ddd::DiagnosticDataDistribution::getDiagnosticDataValues::Output>
    getDiagnosticDataValues(const std::uint32_t&, const ddd::DT_ListOfIds& ids) override
    {
        ddd::DiagnosticDataDistribution::getDiagnosticDataValues::Output output;
        {
            std::lock_guard lock(m_mutex);
            output.values.data = {m_flag};
        }
        output.values.count = static_cast<std::uint32_t>(ids.ids.size());
        std::cout << "asked" << (ids.ids.size() == 1 ? " " + std::to_string(ids.ids.front()) : "") << std::endl;
        auto promise = std::make_shared<nx::com::Promise<ddd::DiagnosticDataDistribution::getDiagnosticDataValues::Output>>();
        auto future = promise->get_future();
        if (hold.exchange(false)) {
            {
                std::lock_guard lock(m_mutex);
                m_held.emplace_back([promise, output] { promise->set_value(output); });
            }
            std::cout << "held" << std::endl;
            return future;
        }
        if (!slow) {
            promise->set_value(output);
            return future;
        }
        std::lock_guard lock(m_mutex);
        m_answers.emplace_back([promise, output] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            promise->set_value(output);
            std::cout << "answered" << std::endl;
        });
        return future;
    }

    ~Provider() override
    {
        for (auto& answer : m_answers) {
            answer.join();
        }
    }

    std::atomic<bool> slow{false};
    std::atomic<bool> hold{false};

    void release()
    {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
        for (auto& answer : held) {
            answer();
            std::cout << "answered" << std::endl;
        }
    }

    void set_flag(std::uint8_t flag)
    {
        {
            std::lock_guard lock(m_mutex);
            m_flag = flag;
        }
        dataValuesHash.Update({{1293, flag}});
    }

private:
    std::mutex m_mutex;
    std::uint8_t m_flag = 0;
    std::vector<std::thread> m_answers;
    std::vector<std::function<void()>> m_held;
};

} // namespace

int main(int argc, char** argv)
{
    const std::uint8_t initial = argc > 1 && std::string(argv[1]) == "1" ? 1 : 0;
    // The registry of the private root, or the one NX_ARASVCBROKERD names.
    const char* broker = std::getenv("NX_ARASVCBROKERD");
    auto runtime = broker != nullptr ? std::make_unique<oz::com::runtime::Component_singleton>(std::string(broker), false)
                                     : std::make_unique<oz::com::runtime::Component_singleton>(false, "");
    {
        Provider provider;
        provider.set_flag(initial);
        provider.OfferService();
        std::cout << "offered" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "slow") {
                provider.slow = true;
            } else if (line == "hold") {
                provider.hold = true;
                std::cout << "holding" << std::endl;
            } else if (line == "release") {
                provider.release();
            } else if (line == "0" || line == "1") {
                provider.set_flag(line == "1" ? 1 : 0);
                std::cout << "set " << line << std::endl;
            }
        }
        provider.StopOfferService();
    }
    return 0;
}
