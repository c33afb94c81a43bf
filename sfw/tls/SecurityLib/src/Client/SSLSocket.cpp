/*
 * Gives callers a stream socket that is connected and authenticated once its address constructor
 * returns. Both constructors install an SSLSocketImpl; init finds it again behind the base class
 * handle and leaves connecting and handshaking to it. A failure leaves as an exception, so no
 * caller has to check a result.
 */
#include "SSLSocket.h"

#include <Poco/Bugcheck.h>
#include <Poco/Net/NetException.h>

#include <sfw/util/ApplicationServices.h>

#include "SSLManager.h"
#include "SSLSocketImpl.h"

namespace Wexa::Sec {

SSLSocket::SSLSocket() : Poco::Net::StreamSocket(new SSLSocketImpl) {}

SSLSocket::SSLSocket(const Poco::Net::SocketAddress& address) : Poco::Net::StreamSocket(new SSLSocketImpl)
{
    Poco::SharedPtr<SSLClientManager> manager = ApplicationServices::getService<SSLClientManager>();
    if (manager.isNull()) {
        throw Poco::NotFoundException("No SSLClientManager available");
    }
    init(address, manager.get());
}

SSLSocket::~SSLSocket() = default;

void SSLSocket::init(const Poco::Net::SocketAddress& address, SSLClientManager* manager) const
{
    auto* socketImpl = dynamic_cast<SSLSocketImpl*>(impl());
    if (socketImpl == nullptr) {
        Poco::Bugcheck::bugcheck("SSLSocket::init: the implementation is no SSLSocketImpl",
                                 "SecurityLib/src/Client/SSLSocket", __LINE__);
    }
    socketImpl->enableEventLog();
    // A null manager skips the connect and ends in the same exception as a failed handshake;
    // exceptions from connect pass through unchanged.
    if (manager != nullptr && socketImpl->initialise(address, manager)) {
        return;
    }
    throw Poco::Net::ConnectionAbortedException("Unable to initialise SSL connection");
}

} // namespace Wexa::Sec
