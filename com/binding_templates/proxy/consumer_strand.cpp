/*
 * Hands out strands whose deleter shares ownership of the pool factory.
 */
#include "consumer_strand.h"

#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/com/strand.h"

namespace oz::com::cpp_binding::proxy::detail {

std::shared_ptr<oz::com::Strand> make_consumer_strand()
{
    auto pools = oz::com::runtime::Component_singleton::get_thread_pool_factory();
    auto& consumer_pool = pools->get_thread_pool(0);
    // The deleter's capture is released after its body has run, so the strand is destroyed while
    // the pools still exist.
    return std::shared_ptr<oz::com::Strand>(new oz::com::Strand(consumer_pool),
                                            [pools = std::move(pools)](oz::com::Strand* strand) { delete strand; });
}

} // namespace oz::com::cpp_binding::proxy::detail
