#pragma once

// The service objects of the reporting and statistics services. Only code
// that links the generated bindings includes this header.

#include <cstdint>
#include <string>

#include "services.h"
#include "statistics_keeper.h"

// The generated statistics interface names persistency::KVS_statistics_record,
// so services.h comes first.
#include "nx/persistency/reporting.h"
#include "nx/persistency/statistics.h"

namespace persistency {

class Pkgmand_reporting_interface : public nx::persistency::skeleton::reportingSkeleton {
public:
    Pkgmand_reporting_interface(nx::com::runtime::Instance_id instance,
                                oz::com::cpp_binding::Method_call_processing_mode mode, Statistics_keeper& keeper);
    ~Pkgmand_reporting_interface() override;

    nx::com::Future<nx::persistency::reporting::report_bytes_written::Output>
    report_bytes_written(const std::string& id, const std::uint64_t& bytes) override;

private:
    Statistics_keeper& keeper;
};

class statistics_interface : public nx::persistency::skeleton::statisticsSkeleton {
public:
    statistics_interface(nx::com::runtime::Instance_id instance, oz::com::cpp_binding::Method_call_processing_mode mode,
                         Statistics_keeper& keeper);
    ~statistics_interface() override;

    nx::com::Future<nx::persistency::statistics::get_KVS_statistics::Output> get_KVS_statistics() override;

private:
    Statistics_keeper& keeper;
};

} // namespace persistency
