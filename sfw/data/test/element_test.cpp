#include "sfw_album_fixture.h"

#include "log_capture_channel.h"
#include "test_object.h"
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

#include <Poco/Delegate.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <future>
#include <string>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Wexa::Data;
using namespace Wexa::Data::Base;
using sfw_data_fixture::Album;
using sfw_data_fixture::Media;
using Keys = std::set<std::string>;

Poco::JSON::Object::Ptr parse(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Collects the DataChanged notifications of one element.
struct Changes {
    void on(const void*, IElementDataChangedSource::DataChangedEventPayload& payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(payload.getSourcePropertyKeys());
        changed.notify_all();
    }
    // Waits (bounded) for `count` notifications, then lets late ones arrive
    // behind a marker notification of a second element on the same queue.
    std::vector<Keys> settle(AbstractResource& albums, size_t count);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Keys> seen;
};

std::vector<Keys> Changes::settle(AbstractResource& albums, size_t count)
{
    // The queue runs in order: once a later change of another element has
    // been delivered, every earlier one of ours has been too.
    Album marker(albums, "marker", 2000);
    Changes marks;
    marker.DataChanged += Poco::delegate(&marks, &Changes::on);
    marker.m_year.setValue(int64_t(2001));
    {
        std::unique_lock<std::mutex> lock(marks.mutex);
        EXPECT_TRUE(marks.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !marks.seen.empty(); }));
    }
    marker.DataChanged -= Poco::delegate(&marks, &Changes::on);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.size(), count);
    return seen;
}

const char* const id_a = "6f1c2d3e-0000-4000-8000-000000000001";

class ElementTest : public ::testing::Test {
protected:
    ElementTest() : album(media.albums, "Abbey", 1969, Poco::UUID(id_a))
    {
        album.DataChanged += Poco::delegate(&changes, &Changes::on);
    }
    ~ElementTest() override { album.DataChanged -= Poco::delegate(&changes, &Changes::on); }

    Media media;
    Album album;
    Changes changes;
};

TEST_F(ElementTest, UriTypeAndRendering)
{
    EXPECT_EQ(album.getUri().getPropertyValue().toString(), std::string("/media/albums/") + id_a);
    EXPECT_EQ(album.getType().identifier(), "media.albums.album");
    std::ostringstream identity;
    album.toJSON(-1)->stringify(identity);
    EXPECT_EQ(identity.str(),
              std::string(R"({"id":")") + id_a + R"(","name":"Abbey","uri":"/media/albums/)" + id_a + "\"}");
    std::ostringstream full;
    album.toJSON(std::vector<std::string>{"tags", "nothing"})->stringify(full);
    EXPECT_EQ(full.str(), std::string(R"({"artist":"<undefined>","id":")") + id_a +
                              R"(","name":"Abbey","tags":[],"uri":"/media/albums/)" +
                              id_a + R"(","year":1969})");
}

TEST_F(ElementTest, UpdateResults)
{
    sfw_util_test::Framework_log_capture log;
    struct Case {
        const char* json;
        OperationResult::Value result;
    };
    const Case cases[] = {
        {R"({"year":1970})", OperationResult::OK},
        {R"({"year":1970})", OperationResult::NO_UPDATE},
        {R"({"year":1971,"nothing":1})", OperationResult::NOT_FOUND},
        {R"({"name":"Road","year":1972})", OperationResult::FORBIDDEN},
        {R"({"year":1800})", OperationResult::INVALID_VALUE},
        {R"({"year":"abc"})", OperationResult::INVALID_VALUE},
        {R"({"rating":9})", OperationResult::INVALID_VALUE},
        {R"({"tags":["b","a"],"year":1973})", OperationResult::OK},
        {R"({"tags":["a","b"]})", OperationResult::NO_UPDATE},
        {R"({"year":"1,973"})", OperationResult::NO_UPDATE},
        {R"({"tags":["b","a"]})", OperationResult::NO_UPDATE},
        {R"({"rating":4})", OperationResult::OK},
        {R"({})", OperationResult::NO_UPDATE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(album.updateByJSON(parse(c.json)).value(), c.result) << c.json;
    }
    EXPECT_EQ(album.updateByJSON(nullptr).value(), OperationResult::PROCESSING_ERROR);
    // Refused updates changed nothing.
    EXPECT_EQ(album.m_year.getValue(), 1973);
    EXPECT_EQ(album.getName().getValue(), "Abbey");
    EXPECT_EQ(album.m_tags.toStringVector(), (std::vector<std::string>{"a", "b"}));
    ASSERT_FALSE(album.m_rating.isNull());
    EXPECT_EQ(album.m_rating.get()->getValue(), 4);
    EXPECT_EQ(log.count("media.albums.album::updateByJSON: update of property name is not allowed"), 1u);
    // One notification per applied update, with all its keys.
    EXPECT_EQ(changes.settle(media.albums, 3), (std::vector<Keys>{{"year"}, {"tags", "year"}, {"rating"}}));
}

// An element type that fills a new element from JSON.
class Track : public Element {
public:
    explicit Track(AbstractResource& resource)
        : Element("track", &resource),
          m_year("year", this, PropertyValueNumberBase<int64_t>(2000, 1900, 2100, {})),
          m_rating("rating", *this, PropertyValueNumberBase<int64_t>(0, 0, 5, {}))
    {
    }
    // A copy has the identity and the resource of the original.
    Track(const Track& other)
        : Element(other),
          m_year("year", this, other.m_year.getPropertyValue()),
          m_rating("rating", *this, PropertyValueNumberBase<int64_t>(0, 0, 5, {}))
    {
    }
    ~Track() override { releaseElement(); }

    using Element::initElementFromJSON;

    PropertyInteger m_year;
    OptionalProperty<PropertyInteger> m_rating;
};

TEST(ElementFromJSON, FillsOwnPropertiesAndBuildsTheUri)
{
    sfw_util_test::Framework_log_capture log;
    Media media;
    const std::string failed = "Failed to initialise element from JSON: ";
    const char* const unnamed = "<undefined>";  // the name of an element not filled yet
    const char* const song = R"({"name":"Song","rating":3,"uri":"/else/where","year":1999})";
    struct Case {
        const char* before;  // an earlier fill of the same element, or null
        const char* json;
        OperationResult::Value result;
        std::string logged;
        const char* name;  // afterwards
        int64_t year;
    };
    const Case cases[] = {
        {nullptr, R"({"name":"Set","nothing":1})", OperationResult::UNKNOWN_PROPERTY,
         failed + " JSON object for media.albums.track has unknown property nothing", unnamed, 2000},
        // In key order: what came before the refused value stays set.
        {nullptr, R"({"name":"Set","year":1800})", OperationResult::INVALID_VALUE,
         failed + "year property has invalid value", "Set", 2000},
        {nullptr, R"({"rating":9})", OperationResult::INVALID_VALUE, failed + "rating: could not be initalised",
         unnamed, 2000},
        // A given URI is replaced by the one of the resource and the id.
        {nullptr, song, OperationResult::OK, "", "Song", 1999},
        // Null members keep their values.
        {song, R"({"name":null,"rating":null,"year":null})", OperationResult::OK, "", "Song", 1999},
    };
    for (const Case& c : cases) {
        Track track(media.albums);
        if (c.before != nullptr) {
            ASSERT_TRUE(track.initElementFromJSON(parse(c.before)).isSuccess());
        }
        log.channel().clear();
        EXPECT_EQ(track.initElementFromJSON(parse(c.json)).value(), c.result) << c.json;
        EXPECT_EQ(track.getName().getValue(), c.name) << c.json;
        EXPECT_EQ(track.m_year.getValue(), c.year) << c.json;
        if (!c.logged.empty()) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.json;
        }
        if (c.result == OperationResult::OK) {
            EXPECT_EQ(track.getUri().getPropertyValue().toString(),
                      "/media/albums/" + track.getId().getPropertyValue().toString());
            ASSERT_FALSE(track.m_rating.isNull());
            EXPECT_EQ(track.m_rating.get()->getValue(), 3);
        }
    }
    {
        Track original(media.albums);
        ASSERT_TRUE(original.initElementFromJSON(parse(song)).isSuccess());
        const Track copy(original);
        EXPECT_EQ(copy.getIdentification(), original.getIdentification());
        EXPECT_EQ(copy.getName().getValue(), "Song");
        EXPECT_EQ(copy.getUri().getPropertyValue().toString(), original.getUri().getPropertyValue().toString());
        EXPECT_EQ(copy.m_year.getValue(), 1999);
        EXPECT_TRUE(copy.m_rating.isNull());
        EXPECT_EQ(copy.getResource(), &media.albums);
    }
    Track track(media.albums);
    // A type that opens nothing is read but not changed from outside.
    EXPECT_TRUE(track.isGetAllowed());
    EXPECT_EQ(track.setProperty("year", "1999").value(), OperationResult::FORBIDDEN);
    EXPECT_EQ(track.initElementFromJSON(nullptr).value(), OperationResult::PROCESSING_ERROR);
    EXPECT_EQ(log.count(failed + " JSON object is null pointer"), 1u);
}

TEST_F(ElementTest, OptionalPropertySetOnceThenChanges)
{
    std::vector<std::string> set;
    struct Set_listener {
        std::vector<std::string>& keys;
        void on(const void*, IElementDataChangedSource::OptionalPropertySetEventPayload& p)
        {
            keys.push_back(p.getSourceProperty()->getKey());
        }
    } listener{set};
    album.OptionalPropertySet += Poco::delegate(&listener, &Set_listener::on);
    EXPECT_TRUE(album.knowsProperty("rating"));
    EXPECT_FALSE(album.hasProperty("rating"));
    EXPECT_EQ(album.setProperty("rating", "3").value(), OperationResult::OK);
    EXPECT_EQ(set, (std::vector<std::string>{"rating"}));
    EXPECT_EQ(album.setProperty("rating", "3").value(), OperationResult::OK);  // same value: no DataChanged
    EXPECT_EQ(album.setProperty("rating", "5").value(), OperationResult::OK);
    EXPECT_EQ(album.setProperty("rating", "6").value(), OperationResult::INVALID_VALUE);
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(album.removeProperty("rating").value(), OperationResult::OK);
    EXPECT_TRUE(album.m_rating.isNull());
    EXPECT_FALSE(album.hasProperty("rating"));
    EXPECT_EQ(album.removeProperty("rating").value(), OperationResult::OK);
    // A first value that comes with a JSON update is announced as well.
    EXPECT_EQ(album.updateByJSON(parse(R"({"rating":2,"year":1999})")).value(), OperationResult::OK);
    EXPECT_EQ(set, (std::vector<std::string>{"rating", "rating"}));
    album.OptionalPropertySet -= Poco::delegate(&listener, &Set_listener::on);
    EXPECT_EQ(changes.settle(media.albums, 4),
              (std::vector<Keys>{{"rating"}, {"rating"}, {"rating"}, {"rating", "year"}}));
}

TEST_F(ElementTest, SetAndRemoveNeedWriteAccess)
{
    for (const char* key : {"id", "name", "uri"}) {
        EXPECT_EQ(album.setProperty(key, "x").value(), OperationResult::FORBIDDEN) << key;
        EXPECT_EQ(album.removeProperty(key).value(), OperationResult::FORBIDDEN) << key;
    }
    EXPECT_EQ(album.setProperty("nothing", "x").value(), OperationResult::FORBIDDEN);
    EXPECT_EQ(album.setProperty("year", "x").value(), OperationResult::INVALID_VALUE);
    EXPECT_EQ(album.removeProperty("year").value(), OperationResult::PROCESSING_ERROR);
    ASSERT_EQ(album.setProperty("tags", R"(["x"])").value(), OperationResult::OK);
    EXPECT_EQ(album.removeProperty("tags").value(), OperationResult::OK);
    EXPECT_EQ(album.m_tags.toStringVector(), std::vector<std::string>{});
    EXPECT_EQ(changes.settle(media.albums, 2), (std::vector<Keys>{{"tags"}, {"tags"}}));
}

TEST_F(ElementTest, NotificationsKeepTheirOrder)
{
    for (int year = 1970; year < 2070; ++year) {
        ASSERT_TRUE(album.m_year.setValue(int64_t(year)));
    }
    EXPECT_EQ(changes.settle(media.albums, 100).size(), 100u);
}

// An update held inside its writes (notifications off) meets another
// thread's change of another property, by each way in: the change waits for
// the update and is announced on its own after the update's one
// notification, never swallowed by the update's quiet time.
TEST(ElementUpdate, HeldUpdateMeetsAnotherThreadsChange)
{
    using namespace std::chrono_literals;
    const std::vector<std::pair<std::string, std::function<bool(Album&)>>> others = {
        {"property", [](Album& album) { return album.m_tags.setValueFromString(R"(["b"])"); }},
        {"setProperty", [](Album& album) { return album.setProperty("tags", R"(["b"])").isSuccess(); }},
        {"updateByJSON", [](Album& album) { return album.updateByJSON(parse(R"({"tags":["b"]})")).isSuccess(); }},
    };
    for (const auto& [name, other] : others) {
        SCOPED_TRACE(name);
        Media media;
        Album album(media.albums, "Abbey", 1969);
        Changes changes;
        album.DataChanged += Poco::delegate(&changes, &Changes::on);
        nx::testing::Gate gate;
        sfw_data_test::Listener<PropertyInteger::ValueChangedEventPayload> holder(
            [&](const void*, PropertyInteger::ValueChangedEventPayload&) { gate.pass(); });
        sfw_data_test::listen(album.m_year.ValueChanged, holder);
        std::future<OperationResult> update =
            std::async(std::launch::async, [&] { return album.updateByJSON(parse(R"({"year":1970})")); });
        ASSERT_TRUE(gate.wait_held());
        std::future<bool> change = std::async(std::launch::async, [&] { return other(album); });
        EXPECT_EQ(change.wait_for(100ms), std::future_status::timeout);
        gate.open();
        EXPECT_EQ(update.get().value(), OperationResult::OK);
        EXPECT_TRUE(change.get());
        EXPECT_EQ(changes.settle(media.albums, 2), (std::vector<Keys>{{"year"}, {"tags"}}));
        sfw_data_test::unlisten(album.m_year.ValueChanged, holder);
        album.DataChanged -= Poco::delegate(&changes, &Changes::on);
    }
}

// A listener that is slow while its element is destroyed: the destructor
// waits for it, and nothing is delivered afterwards.
TEST(ElementLifetime, NoNotificationAfterTheElementIsGone)
{
    Media media;
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    std::atomic<int> calls{0};
    struct Slow {
        std::function<void()> call;
        void on(const void*, IElementDataChangedSource::DataChangedEventPayload&) { call(); }
    } slow{[&] {
        ++calls;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    }};
    auto album = std::make_unique<Album>(media.albums, "x", 2000);
    album->DataChanged += Poco::delegate(&slow, &Slow::on);
    album->m_year.setValue(int64_t(2001));
    album->m_year.setValue(int64_t(2002));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
    }
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        album.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // give the destructor a chance to pass wrongly
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(destroyed.load());  // still waiting for the running listener
        release = true;
        cv.notify_all();
    }
    destroyer.join();
    Changes after;
    after.settle(media.albums, 0);
    EXPECT_EQ(calls.load(), 1);  // the second change was never delivered
}

TEST(ElementLifetime, FullQueueIsLoggedNotThrown)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Media media;
    Album album(media.albums, "x", 2000);
    Changes changes;
    album.DataChanged += Poco::delegate(&changes, &Changes::on);
    DataChangedQueue::instance()->setCapacity(0);
    EXPECT_TRUE(album.m_year.setValue(int64_t(2001)));
    // Paid outside the bound; once it is, the next change is refused anew.
    EXPECT_TRUE(nx::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(changes.mutex);
        return changes.seen.size() == 1;
    }));
    EXPECT_EQ(album.updateByJSON(parse(R"({"year":2002})")).value(), OperationResult::OK);
    DataChangedQueue::instance()->setCapacity(DataChangedQueue::DEFAULT_CAPACITY);
    EXPECT_EQ(log.count("DataChanged queue is full: notification of media.albums.album"), 2u);
    EXPECT_EQ(album.m_year.getValue(), 2002);
    EXPECT_EQ(changes.settle(media.albums, 2), (std::vector<Keys>{{"year"}, {"year"}}));
    // Clients change elements as often as they like: a full queue is said
    // at warning priority once a period (the rest at debug), never once a
    // change.
    DataChangedQueue::instance()->setCapacity(0);
    for (int year = 2003; year < 2053; ++year) {
        album.m_year.setValue(int64_t(year));
    }
    DataChangedQueue::instance()->setCapacity(DataChangedQueue::DEFAULT_CAPACITY);
    std::size_t warnings = 0;
    for (const auto& line : log.containing("DataChanged queue is full")) {
        warnings += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
    }
    EXPECT_LE(warnings, 1u);
    EXPECT_EQ(album.m_year.getValue(), 2052);
    EXPECT_TRUE(nx::testing::eventually([] { return DataChangedQueue::instance()->pending() == 0; }));
    album.DataChanged -= Poco::delegate(&changes, &Changes::on);
}

// Changes that a full queue refused reach the listener later, merged into
// one notification, never lost, and ahead of every change made after them,
// while the worker is held: a change of another element queued behind the
// payment, and a third element's refusal after that, paid behind it.
TEST(ElementLifetime, ChangesRefusedByAFullQueueArriveLater)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Media media;
    // The notifications of two elements, in the order they are delivered.
    struct Sequence {
        void on(const void*, IElementDataChangedSource::DataChangedEventPayload& payload)
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(payload.getSourceElementId(), payload.getSourcePropertyKeys());
        }
        size_t size()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return seen.size();
        }
        std::mutex mutex;
        std::vector<std::pair<Poco::UUID, Keys>> seen;
    } sequence;
    // Holds the worker; every path below opens it before the elements go.
    nx::testing::Gate worker;
    struct Slow {
        nx::testing::Gate& gate;
        void on(const void*, IElementDataChangedSource::DataChangedEventPayload&) { gate.pass(); }
    } slow{worker};
    Album blocker(media.albums, "blocker", 2000);
    blocker.DataChanged += Poco::delegate(&slow, &Slow::on);
    Album album(media.albums, "x", 2000);
    Album later(media.albums, "later", 2000);
    Album last(media.albums, "last", 2000);
    for (Album* element : {&album, &later, &last}) {
        element->DataChanged += Poco::delegate(&sequence, &Sequence::on);
    }

    DataChangedQueue::instance()->setCapacity(2);
    blocker.m_year.setValue(int64_t(2001));
    EXPECT_TRUE(worker.wait_held());
    EXPECT_TRUE(album.m_year.setValue(int64_t(2001)));         // the last place
    EXPECT_TRUE(album.m_tags.setValueFromString(R"(["a"])"));  // refused, owed
    EXPECT_TRUE(album.m_year.setValue(int64_t(2002)));         // goes with what is owed
    EXPECT_EQ(log.count("DataChanged queue is full: notification of media.albums.album"), 1u);
    DataChangedQueue::instance()->setCapacity(3);
    EXPECT_TRUE(later.m_year.setValue(int64_t(2001)));  // behind the payment
    EXPECT_TRUE(last.m_year.setValue(int64_t(2001)));   // refused, owed behind the one before
    EXPECT_EQ(log.count("DataChanged queue is full: notification of media.albums.album"), 2u);
    DataChangedQueue::instance()->setCapacity(DataChangedQueue::DEFAULT_CAPACITY);
    worker.open();
    EXPECT_TRUE(nx::testing::eventually([&] { return sequence.size() >= 4; }));
    Changes after;
    after.settle(media.albums, 0);
    {
        std::lock_guard<std::mutex> lock(sequence.mutex);
        const std::vector<std::pair<Poco::UUID, Keys>> expected = {{album.getIdentification(), {"year"}},
                                                                   {album.getIdentification(), {"tags", "year"}},
                                                                   {later.getIdentification(), {"year"}},
                                                                   {last.getIdentification(), {"year"}}};
        EXPECT_EQ(sequence.seen, expected);
    }
    for (Album* element : {&album, &later, &last}) {
        element->DataChanged -= Poco::delegate(&sequence, &Sequence::on);
    }
    blocker.DataChanged -= Poco::delegate(&slow, &Slow::on);
}

// What is owed while no notification is queued (the last one ended before
// the element asked) is paid by a message of its own, behind an open gate only.
TEST(ElementLifetime, OwedWithNothingQueuedIsStillPaid)
{
    DataChangedQueue& queue = *DataChangedQueue::instance();
    ASSERT_TRUE(nx::testing::eventually([&] { return queue.pending() == 0; }));
    // Shared with the worker: a payment that comes late still has its counter.
    const auto paid = std::make_shared<std::atomic<int>>(0);
    DataChangedGatePtr closed = new DataChangedGate;
    closed->close();
    queue.owe(closed, [paid] { *paid += 100; });
    DataChangedGatePtr open = new DataChangedGate;
    queue.owe(open, [paid] { *paid += 1; });
    EXPECT_TRUE(nx::testing::eventually([&] { return paid->load() != 0; }));
    queue.owe(open, [paid] { *paid += 1; });
    EXPECT_TRUE(nx::testing::eventually([&] { return paid->load() == 2; }));
    EXPECT_EQ(paid->load(), 2);
}

// An album that lets anything be written, with a property that can be taken away.
struct OpenAlbum : Album {
    OpenAlbum(AbstractResource& resource) : Album(resource, "open", 2000)
    {
        extra = std::make_unique<PropertyInteger>("extra", this, PropertyValueNumberBase<int64_t>(1, 0, 10, {}));
    }
    bool isPostAllowed(const PropertyKey&) const override { return true; }
    std::unique_ptr<PropertyInteger> extra;
};

TEST(ElementUpdate, UnknownAndVanishedProperties)
{
    sfw_util_test::Framework_log_capture log;
    Media media;
    OpenAlbum album(media.albums);
    EXPECT_EQ(album.setProperty("nothing", "1").value(), OperationResult::UNKNOWN_PROPERTY);
    EXPECT_EQ(album.removeProperty("nothing").value(), OperationResult::UNKNOWN_PROPERTY);
    EXPECT_EQ(log.count("Debug: media.albums.album::setProperty: request with unknown property nothing"), 1u);
    EXPECT_EQ(log.count("Debug: media.albums.album::removeProperty: request for unknown property nothing"), 1u);

    ASSERT_EQ(album.setProperty("extra", "2").value(), OperationResult::OK);
    album.extra.reset();  // the key stays known, without a property
    EXPECT_EQ(album.removeProperty("extra").value(), OperationResult::NOT_FOUND);
    EXPECT_EQ(log.count("Debug: media.albums.album::removeProperty: tried to delete non-existing property extra"), 1u);
    const OperationResult update = album.updateByJSON(parse(R"({"extra":3})"));
    EXPECT_EQ(update.value(), OperationResult::UNKNOWN_PROPERTY);
    EXPECT_EQ(update.toString(), "property extra is unknown");
    EXPECT_THROW(album.setProperty("extra", "3"), Poco::BugcheckException);
    EXPECT_EQ(album.m_year.getValue(), 2000);
}

// An album that lets the test hand it property events directly.
struct EventProbe : Album {
    using Album::Album;
    using Element::onPropertyDestroyed;
    using Element::onPropertyUpdate;
};

TEST(ElementLifetime, PropertyEventsWithoutSourceAreIgnored)
{
    sfw_util_test::Framework_log_capture log;
    Media media;
    EventProbe album(media.albums, "x", 2000);
    Changes changes;
    album.DataChanged += Poco::delegate(&changes, &Changes::on);
    album.onPropertyUpdate(PropertyEventPayload(nullptr, PropertyEventPayload::PROPERTY_VALUE_CHANGED));
    album.onPropertyDestroyed(PropertyEventPayload(nullptr, PropertyEventPayload::PROPERTY_DESTROYED));
    EXPECT_EQ(log.count("Error: media.albums.album::onPropertyValueChanged: source property is nullptr"), 1u);
    EXPECT_EQ(log.count("Error: media.albums.album::onPropertyDestroyed: source property is nullptr"), 1u);
    // Only a destruction is a destruction.
    EXPECT_THROW(album.onPropertyDestroyed(PropertyEventPayload(&album.m_year, PropertyEventPayload::PROPERTY_VALUE_CHANGED)),
                 Poco::BugcheckException);
    // A real change still arrives, and only it.
    EXPECT_TRUE(album.m_year.setValue(int64_t(2001)));
    EXPECT_EQ(changes.settle(media.albums, 1), (std::vector<Keys>{{"year"}}));
    album.DataChanged -= Poco::delegate(&changes, &Changes::on);
}

// An optional property's first value and another thread's set, update or
// removal of it at the same moment: the first value is announced exactly
// once, and the property ends with one of the values or empty after the
// removal.
TEST(OptionalProperty, FirstValueMeetsAnotherThreadsChange)
{
    const std::vector<std::pair<std::string, std::function<void(Album&)>>> others = {
        {"setProperty", [](Album& album) { album.setProperty("rating", "4"); }},
        {"updateByJSON", [](Album& album) { album.updateByJSON(parse(R"({"rating":4})")); }},
        {"removeProperty", [](Album& album) { album.removeProperty("rating"); }},
    };
    Media media;
    for (const auto& [name, other] : others) {
        SCOPED_TRACE(name);
        for (int round = 0; round < nx::testing::rounds(200, 2000); ++round) {
            Album album(media.albums, "Abbey", 1969);
            std::atomic<int> announced{0};
            sfw_data_test::Listener<IElementDataChangedSource::OptionalPropertySetEventPayload> listener(
                [&](const void*, IElementDataChangedSource::OptionalPropertySetEventPayload&) { ++announced; });
            sfw_data_test::listen(album.OptionalPropertySet, listener);
            std::latch start(2);
            std::thread there([&] {
                start.arrive_and_wait();
                other(album);
            });
            start.arrive_and_wait();
            EXPECT_EQ(album.setProperty("rating", "3").value(), OperationResult::OK);
            there.join();
            sfw_data_test::unlisten(album.OptionalPropertySet, listener);
            ASSERT_EQ(announced.load(), 1) << "round " << round;
            if (!album.m_rating.isNull()) {
                const int64_t rating = album.m_rating.get()->getValue();
                EXPECT_TRUE(rating == 3 || (rating == 4 && name != "removeProperty")) << rating;
            } else {
                EXPECT_EQ(name, "removeProperty");
            }
        }
    }
}

TEST(OptionalProperty, KeyTakenTwiceThrows)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_WARNING);
    Media media;
    Album album(media.albums, "x", 2000);
    EXPECT_THROW(OptionalProperty<PropertyInteger>("rating", album), Poco::BugcheckException);
    EXPECT_THROW(OptionalProperty<PropertyInteger>("year", album), Poco::BugcheckException);
    EXPECT_EQ(log.count("Warning: Self-registration of optional property rating for element media.albums.album has failed"),
              1u);
}

}  // namespace
