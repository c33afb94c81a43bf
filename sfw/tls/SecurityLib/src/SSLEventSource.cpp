/*
 * Reports established connections and failed authentications to whoever subscribed to
 * SSLConnectionEvent. The notify methods wrap the connection data in an EventData and raise the
 * event; a subscriber is either the logging callback or the notify of another source, so events
 * can pass along a chain of sources.
 */
#include "SSLEventSource.h"

#include <Poco/Delegate.h>
#include <Poco/FunctionDelegate.h>

#include "TlsLog.h"

namespace Wexa::Sec {

ConnectionInfo::ConnectionInfo(const Poco::Net::SocketAddress& host, const Poco::Net::SocketAddress& peer)
    : host_port(host.port()), peer_port(peer.port()), host_ip(host.host().toString()), peer_ip(peer.host().toString())
{
}

void SSLEventSource::enableEventLog() { SSLConnectionEvent += Poco::delegate(&NotificationTarget::cbPrintConnectionEvent); }

void SSLEventSource::disableEventLog()
{
    // Poco compares delegates by their target, so a newly built one removes the one added by
    // enableEventLog.
    SSLConnectionEvent -= Poco::delegate(&NotificationTarget::cbPrintConnectionEvent);
}

void SSLEventSource::setEventForwarding(SSLEventSource& from, SSLEventSource& to)
{
    // The delegate keeps the bare address of `to`, so the forwarding has to be removed before `to`
    // is destroyed. Sources must not forward in a circle, as each notify would raise the next
    // without end.
    from.SSLConnectionEvent += Poco::delegate(&to, &SSLEventSource::notify);
}

void SSLEventSource::removeEventForwarding(SSLEventSource& from, SSLEventSource& to)
{
    from.SSLConnectionEvent -= Poco::delegate(&to, &SSLEventSource::notify);
}

void SSLEventSource::notify(const EventData& data) { SSLConnectionEvent.notify(this, data); }

void SSLEventSource::notifyConnectionStatus(const ConnectionInfo& info, ConnectionStatus status)
{
    const EventData data(info, status);
    notify(data);
}

void SSLEventSource::notifyConnectionEstablished(const ConnectionInfo& info)
{
    notifyConnectionStatus(info, CONNECTION_ESTABLISHED);
}

void SSLEventSource::notifyAuthenticationFailed(const ConnectionInfo& info, Wexa::Util::LogPace* pace)
{
    // The pace travels with the event, also through forwarding, so the final logger can apply it.
    const EventData data(info, AUTHENTICATION_FAILED, pace);
    notify(data);
}

void NotificationTarget::cbPrintConnectionEvent(const SSLEventSource::EventData& data)
{
    const ConnectionInfo& i = data.info;
    switch (data.status) {
    case CONNECTION_ESTABLISHED:
        SFW_TLS_INFO("----> SSL Connection established: Host: " << i.host_ip << ":" << i.host_port
                                                                 << ", Peer: " << i.peer_ip << ":" << i.peer_port);
        break;
    case AUTHENTICATION_FAILED:
        // Without a pace the failure is logged as a plain warning.
        if (data.pace != nullptr) {
            SFW_TLS_PACED(*data.pace, Poco::Message::PRIO_WARNING,
                          "----> SSL Authentication failed!: Host: " << i.host_ip << ":" << i.host_port
                                                                     << ", Peer: " << i.peer_ip << ":" << i.peer_port);
        } else {
            SFW_TLS_WARNING("----> SSL Authentication failed!: Host: " << i.host_ip << ":" << i.host_port << ", Peer: "
                                                                       << i.peer_ip << ":" << i.peer_port);
        }
        break;
    default: break;
    }
}

} // namespace Wexa::Sec
