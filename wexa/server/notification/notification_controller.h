#pragma once

// wexa::NotificationController: the subscription bookkeeper of one running
// wexa::Server. It keeps one record per live websocket subscription of the
// published tree, answers the REST server's state changes (accept, refuse
// with an error message, remove), asks the REST server for fresh data when
// an object changes and the data seen through a subscription's query
// differs from what was last sent, tells subscribers of removed objects
// "Element gone" and makes the automatic child subscriptions of
// subscriptions that asked for "autosubscribe".
//
// Subscriptions are matched to objects by path alone (GetComparableURI).
//
// Locks: the server's tree lock, when held, is always taken before the
// controller's mutex; the controller never takes the tree lock while it
// holds its mutex. The server never calls Notify under an object's commit
// lock: what a commit notifies is sent once the commit has let it go.
// Notify and AutoSubscribe hold the mutex only to copy the list, so their
// calls into the REST server run unlocked.
//
// Must be owned by a std::shared_ptr: automatic subscriptions hold weak
// references to it (std::bad_weak_ptr otherwise).

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ara/log/logger.h"
#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/server_event.h"
#include "ara/rest/uri.h"
#include "notification/server_event.h"
#include "wexa/notification_types.h"

namespace wexa {

class BaseXObject;
class Server;

std::ostream& operator<<(std::ostream& out, const SubscriptionStatus& status);

class NotificationController : public std::enable_shared_from_this<NotificationController> {
public:
    using Record = std::shared_ptr<ServerEvent>;
    using Records = std::vector<Record, ara::rest::StdAllocator<Record>>;

    explicit NotificationController(Server& server);
    NotificationController(const NotificationController&) = delete;
    NotificationController& operator=(const NotificationController&) = delete;

    // The path text of `uri` with one trailing "/" ("/" for an empty path).
    static std::string GetComparableURI(const ara::rest::Uri& uri);
    // Whether a subscribe or unsubscribe message asks for autosubscription:
    // false without the field "autosubscribe", its value when it is a
    // boolean; ara::rest::DataModelException for any other value.
    static bool IsAutosubscribe(const ara::rest::ogm::Object& message);

    // The two handlers the server installs at the REST server.
    void Subscribed(ara::rest::ServerEvent event);
    void SubscribtionState(ara::rest::ServerEvent& event, ara::rest::SubscriptionState state);

    void OnSubscription(ara::rest::ServerEvent& event);
    void OnUnsubscription(ara::rest::ServerEvent& event);
    void OnAutosubscribe(ara::rest::ServerEvent& event);

    void Notify(const std::shared_ptr<BaseXObject>& object, XObjectCallbackType type);
    SubscriptionStatus GetSubscriptionStatus(const BaseXObject& object);
    // 410 "Element gone" to the client subscriptions of `object` and of
    // every object below it; the records of the objects below it go.
    void SendElementGone(const BaseXObject& object);
    void CancelAutosubscriptions(const BaseXObject& object);
    void AutoSubscribe(const BaseXObject& object);

    // The child-subscription handlers handed to MakeChild: each holds a weak
    // reference to this controller and does nothing once it is gone.
    ara::rest::ServerEvent::SubscriptionHandler MakeChildSubscriptionHandler();
    ara::rest::ServerEvent::StateHandler MakeChildStateHandler();

    Server& GetServer() const { return m_server; }

private:
    // OnUnsubscription; without `read_option`, the unsubscribe message's
    // "autosubscribe" is not read (its children stay).
    void RemoveRecord(ara::rest::ServerEvent& event, bool read_option);
    // With the mutex held.
    void OnAutounsubscribe(ara::rest::ServerEvent& event);
    Records::iterator FindRecord(const ara::rest::ServerEvent& event);
    void EraseRecord(const ara::rest::ServerEvent& event);

    ara::log::Logger& m_logger;
    Server& m_server;
    std::mutex m_mutex;
    Records m_records;
};

} // namespace wexa
