// The plug-in's only export. Input is checked and copied on the caller's
// thread; the decision comes later from the worker. No exception leaves.

#include <stdexcept>

#include "decision_point.h"
#include "entry_records.h"
#include "oz/com/service/iam/check_policy.h"

extern "C" __attribute__((visibility("default"))) void check_policy(const nx::iam::Check_policy_identity* identity,
                                                                    const nx::iam::Check_policy_service* service,
                                                                    std::uint32_t request_id,
                                                                    nx::iam::Decision_function answer)
{
    using namespace nx::iam;
    if (answer == nullptr) {
        // Nobody to answer: refusing is all that can be done.
        Plugin_log::get_instance().LogError() << "check_policy: no callback for request_id: " << request_id;
        return;
    }
    try {
        Plugin_log::get_instance().LogDebug() << "check_policy: request_id: " << request_id;
        if (identity == nullptr || service == nullptr) {
            throw std::invalid_argument("Given input parameters are invalid");
        }
        auto& decision_point = process_decision_point();
        auto identifier = to_identifier(*identity);
        auto someip = to_service(*service);
        decision_point.check(std::move(identifier), std::move(someip), request_id, Callback(answer));
    } catch (const std::exception& error) {
        Plugin_log::get_instance().LogError() << "check_policy: exception: " << error.what();
        answer(request_id, 0);
    }
}
