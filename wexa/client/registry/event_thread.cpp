// The REST client's own record of its I/O threads; kept in this one file
// so that no other part of this library sees the client's internals.
#include "io/io_service_runner.h"
#include "registry/service_list_fetch.h"

namespace wexa::detail {

bool OnRestEventThread()
{
    return ara::rest::impl::IOServiceRunner::OnAnyIOThread();
}

} // namespace wexa::detail
