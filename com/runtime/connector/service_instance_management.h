#pragma once

#include <memory>
#include <vector>

#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "service_instance_impl.h"

namespace oz::com::connector {

class Registry;

// The registry's two lists of instances, offered and not offered, each in the
// order the instances entered it. Holds the instances weakly; expired packs
// are dropped at the next clean-up. Worker thread only.
class Service_instance_management {
public:
    struct Service_instance_pack {
        nx::com::runtime::Service_id service_id;
        nx::com::runtime::Instance_id instance_id;
        std::weak_ptr<nx::com::runtime::detail::Service_instance_impl> instance;
    };
    using Pack_list = std::vector<Service_instance_pack>;

    // Never empty: creates the instance when the pair has none.
    std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>
    get_service_instance(const nx::com::runtime::Service_id& service_id,
                         const nx::com::runtime::Instance_id& instance_id, std::shared_ptr<const Registry> registry);

    void switch_to_offered_state(const nx::com::runtime::Service_id& service_id,
                                 const nx::com::runtime::Instance_id& instance_id);
    void switch_to_not_offered_state(const nx::com::runtime::Service_id& service_id,
                                     const nx::com::runtime::Instance_id& instance_id);

    // The instance id "*" matches every instance of the service.
    std::vector<std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>>
    get_offered_service_instances(const nx::com::runtime::Service_id& service_id,
                                  const nx::com::runtime::Instance_id& instance_id) const;

    static std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>
    find_service_instance(const Pack_list& packs, const nx::com::runtime::Service_id& service_id,
                          const nx::com::runtime::Instance_id& instance_id);
    static void cleanup(Pack_list& packs);

private:
    // Empty result when the pair is not in `source`.
    std::shared_ptr<nx::com::runtime::detail::Service_instance_impl>
    find_instance_and_move(const nx::com::runtime::Service_id& service_id,
                           const nx::com::runtime::Instance_id& instance_id, Pack_list& source, Pack_list& target);

    Pack_list m_offered;
    Pack_list m_not_offered;
};

} // namespace oz::com::connector
