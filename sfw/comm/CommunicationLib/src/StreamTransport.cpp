/*
 * Keeps one process-wide, mutex-guarded map from a descriptor to the transport that carries its
 * bytes. The map stores bare pointers and owns none, so a transport has to be unregistered before
 * it is destroyed.
 */
#include "StreamTransport.h"

#include <map>
#include <mutex>

namespace Wexa::Net {
namespace {

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<int, IStreamTransport*>& registry()
{
    static std::map<int, IStreamTransport*> transports;
    return transports;
}

} // namespace

void IStreamTransport::registerTransport(int fd, IStreamTransport* transport)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[fd] = transport;
}

void IStreamTransport::unregisterTransport(int fd, const IStreamTransport* transport)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto found = registry().find(fd);
    // The system reuses descriptor numbers: a late call for an old transport must not erase the
    // new one under the same number.
    if (found != registry().end() && found->second == transport) {
        registry().erase(found);
    }
}

IStreamTransport* IStreamTransport::find(int fd)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto found = registry().find(fd);
    return found != registry().end() ? found->second : nullptr;
}

} // namespace Wexa::Net
