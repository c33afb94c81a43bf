// GET requests of arbitrary targets against one fixed service database:
// the cache answers every request that parses with 200, 404 or 500 and
// nothing else, a 200 over HTTP carries a body ("status" "ok" for JSON),
// and no answer changes the store (the database holds no dangling
// reference, so nothing is pruned).

#include "../cache_fixture.h"

#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/util/Logging.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using sfw_db_cache_test::Media_db;
using Status = Poco::Net::HTTPResponse::HTTPStatus;

// The database that the inputs share. Its constructor fills it and then records the number of
// objects, the baseline that is compared after each input.
struct Fixed_db {
    Media_db db;
    size_t objects = 0;

    Fixed_db()
    {
        Logging::Log::Logger().setLevel(Poco::Message::PRIO_FATAL);
        // Besides plain words, the titles hold characters with a meaning in searches or patterns
        // (%, dot, parentheses) and one name with a two-byte UTF-8 character.
        const char* titles[] = {"abc", "xab", "a.b", "%", "(x)", "caf\xc3\xa9"};
        std::vector<sfw_db_cache_test::DbId> artists;
        for (int i = 0; i < 3; ++i) {
            artists.push_back(db.insert("artists", "00000000-0000-4000-8000-0000000000a" + std::to_string(i)));
        }
        for (size_t i = 0; i < artists.size(); ++i) {
            // Links the artists in a ring, 0 to 1, 1 to 2 and 2 back to 0, so following friends
            // never reaches an end by itself. This needs a second loop, since the last artist must
            // exist before the one ahead of it can refer to it.
            db.set(artists[i], "friend", db.uriOf("artists", artists[(i + 1) % artists.size()]));
        }
        int n = 0;
        for (const char* title : titles) {
            const auto id = db.insert("albums", "00000000-0000-4000-8000-00000000000" + std::to_string(n));
            db.set(id, "title", std::string(title));
            // Album 4, for example, gets year 1994, tag "t0" (4 % 2) and artist 1 (4 % 3), so tags
            // and artists are shared between albums and a search can find several.
            db.set(id, "year", 1990 + n);
            db.set(id, "tags", sfw_db_cache_test::cacheArray({std::string("t") + std::to_string(n % 2)}));
            db.set(id, "artist", db.uriOf("artists", artists[n % artists.size()]));
            db.set(id, "guests", sfw_db_cache_test::cacheArray({db.uriOf("artists", artists[0])}));
            ++n;
        }
        // Taken last, after the inserts: six albums and three artists make 9.
        objects = db.cache().selectElement("media", "albums")->getXObjectIds().size() +
                  db.cache().selectElement("media", "artists")->getXObjectIds().size();
    }
};

bool allowed(Status status)
{
    return status == Status::HTTP_OK || status == Status::HTTP_NOT_FOUND || status == Status::HTTP_INTERNAL_SERVER_ERROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built at the first input and kept for the rest of the process, so a change made by one input
    // would still be there for the following ones.
    static Fixed_db fixed;
    const std::string target(reinterpret_cast<const char*>(data), size);
    Poco::URI uri;
    try {
        uri = Poco::URI(target);
    } catch (const Poco::Exception&) {
        // Input that is no URI never reaches the cache, by GET or by websocket.
        return 0;
    }
    const Wexa::Command::RequestBase request(uri);
    Wexa::Command::HttpResponse response;
    const Status status = fixed.db.cache().queryCache(request, response, 8080);
    if (!allowed(status)) {
        std::abort();
    }
    if (status == Status::HTTP_OK) {
        if (!response.hasContent()) {
            std::abort();
        }
        // Plain text answers, such as an id, have no "status" and are left out. A JSON body
        // without the member falls back to a default other than "ok" and aborts as well.
        if (response.hasJsonContent() && response.getJson()->optValue<std::string>("status", "") != "ok") {
            std::abort();
        }
    }

    // Setting the event as a member, instead of pasting it into JSON text, lets the target hold
    // quotes and backslashes without breaking the message.
    Poco::JSON::Object::Ptr subscription(new Poco::JSON::Object);
    subscription->set("type", "subscribe");
    subscription->set("event", target);
    Poco::SharedPtr<Wexa::Command::WebSocketRequestObject> wsRequest;
    try {
        wsRequest = new Wexa::Command::WebSocketRequestObject(subscription);
    } catch (const Poco::Exception&) {
        // An event the websocket message cannot carry: nothing to ask.
    }
    // wsRequest is still null if the constructor threw, so the null check has to come first.
    if (wsRequest && wsRequest->isValid()) {
        Wexa::Command::WebSocketResponseObject wsResponse(*wsRequest);
        if (!allowed(fixed.db.cache().queryCache(*wsRequest, wsResponse, 8080))) {
            std::abort();
        }
    }

    const size_t objects = fixed.db.cache().selectElement("media", "albums")->getXObjectIds().size() +
                           fixed.db.cache().selectElement("media", "artists")->getXObjectIds().size();
    if (objects != fixed.objects) {
        std::abort();
    }
    return 0;
}
