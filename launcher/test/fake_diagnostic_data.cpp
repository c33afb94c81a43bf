// A fake provider of the outside diagnostic data distribution service, for
// the tests of the launcher's logging switch: offers instance "1" and
// answers getDiagnosticDataValues with one data byte, the logging flag.
// Standard input: "1" or "0" sets the flag and notifies dataValuesHash;
// end of input stops it. Standard output: "offered", then "asked" for each
// call.

#include <iostream>
#include <mutex>
#include <string>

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
        nx::com::Promise<ddd::DiagnosticDataDistribution::getDiagnosticDataValues::Output> promise;
        promise.set_value(output);
        return promise.get_future();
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
};

} // namespace

int main(int argc, char** argv)
{
    const std::uint8_t initial = argc > 1 && std::string(argv[1]) == "1" ? 1 : 0;
    oz::com::runtime::Component_singleton runtime(false, "");
    {
        Provider provider;
        provider.set_flag(initial);
        provider.OfferService();
        std::cout << "offered" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "0" || line == "1") {
                provider.set_flag(line == "1" ? 1 : 0);
            }
        }
        provider.StopOfferService();
    }
    return 0;
}
