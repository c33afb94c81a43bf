#include "sfw/data/Data/XObjectReference.h"

#include "log_capture_channel.h"
#include "sfw_album_fixture.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <nx/testing/fresh_process.h>
#include <nx/testing/wait.h>

#include "test_rounds.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Wexa::Data;
using namespace Wexa::Data::Base;
using sfw_data_fixture::Album;
using sfw_data_fixture::Artist;
using sfw_data_fixture::Media;

const std::string id_1 = "6f1c2d3e-0000-4000-8000-000000000001";
const std::string id_2 = "6f1c2d3e-0000-4000-8000-000000000002";

std::string render(const Poco::Dynamic::Var& value)
{
    std::ostringstream out;
    value.extract<Poco::JSON::Object::Ptr>()->stringify(out);
    return out.str();
}

Element::Ptr addArtist(Media& media, const std::string& name, const std::string& id)
{
    Element::Ptr artist = new Artist(media.artists, name, Poco::UUID(id));
    EXPECT_TRUE(media.artists.take(artist).isSuccess());
    return artist;
}

TEST(XObjectReference, PlaceholderFromUriWithoutResolver)
{
    XObjectReference reference;
    EXPECT_TRUE(reference.isNull());
    EXPECT_TRUE(reference.isReference());
    EXPECT_FALSE(reference.isArray());
    EXPECT_THROW(reference.getValue(), Poco::NullPointerException);
    EXPECT_EQ(reference.toJSON(0).convert<std::string>(), "<undefined>");
    ASSERT_TRUE(reference.setValueFromString("/svc/items/" + id_1));
    EXPECT_FALSE(reference.isNull());
    EXPECT_FALSE(reference.isResolvedReference());
    const XObject* placeholder = reference.getValue();
    EXPECT_NE(dynamic_cast<const DummyObject*>(placeholder), nullptr);
    EXPECT_EQ(placeholder->getName().getValue(), "unidentified element");
    EXPECT_EQ(placeholder->getType().identifier(), "svc.items.itemObject");
    EXPECT_EQ(placeholder->getType().path(), "/svc/items/");
    EXPECT_EQ(render(reference.toJSON(0)),
              R"({"id":")" + id_1 + R"(","name":"unidentified element","uri":"/svc/items/)" + id_1 + "\"}");
}

TEST(XObjectReference, TextForms)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    XObjectReference reference;
    ASSERT_TRUE(reference.setValueFromString(R"({"id":")" + id_1 + R"(","name":"Ra","uri":"/svc/items/)" + id_1 + "\"}"));
    EXPECT_EQ(reference.getValue()->getName().getValue(), "Ra");
    const char* const refused[] = {
        "/svc/items",                                   // two segments
        "/svc/items/6f1c2d3e-0000-4000-8000-000000000002/x",  // four
        "/svc/items/not-a-uuid",
        "/svc/it\x92" "ems/6f1c2d3e-0000-4000-8000-000000000002",  // no printable ASCII: renders as no JSON text
        "/svc/it ems/6f1c2d3e-0000-4000-8000-000000000002",
        R"({"id":"6f1c2d3e-0000-4000-8000-000000000002","name":"n"})",  // no uri: tried as a URI, refused
        "",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(reference.isValidStringValue(text)) << text;
        EXPECT_FALSE(reference.setValueFromString(text)) << text;
        EXPECT_EQ(reference.getValue()->getName().getValue(), "Ra") << text;  // the old value stays
    }
    EXPECT_GE(log.count("Failed to parse string representation for XObject refrence"), 7u);
    // A reference a client sent, refused with its request's result: none of
    // it at warning priority.
    for (const auto& line : log.channel().lines()) {
        EXPECT_GT(line.priority, Poco::Message::PRIO_WARNING) << line.text;
    }
    EXPECT_TRUE(reference.equalsStringValue("/svc/items/" + id_1));
    EXPECT_FALSE(reference.equalsStringValue("/svc/items/" + id_2));
}

// Two references read one after the other on one thread: the first answer
// still shows the first reference's object.
TEST(XObjectReference, EachReadIsTheCallersOwn)
{
    XObjectReference first;
    XObjectReference second;
    ASSERT_TRUE(first.setValueFromString(R"({"id":")" + id_1 + R"(","name":"Ra","uri":"/svc/items/)" + id_1 + "\"}"));
    ASSERT_TRUE(second.setValueFromString("/svc/items/6f1c2d3e-0000-4000-8000-000000000002"));
    const auto& shownFirst = first.getValue();
    const auto& shownSecond = second.getValue();
    EXPECT_NE(shownFirst, shownSecond);
    EXPECT_EQ(shownFirst->getName().getValue(), "Ra");
    EXPECT_EQ(shownSecond->getName().getValue(), "unidentified element");
}

TEST(XObjectReference, AllowedTypes)
{
    XObjectReference any;
    ASSERT_TRUE(any.setValueFromString("/svc/items/" + id_1));  // an empty set accepts every type
    EXPECT_THROW(any.setAllowedTypes({}), Poco::BugcheckException);
    EXPECT_THROW(any.setAllowedTypes({"svc.other.otherObject"}), Poco::BugcheckException);
    any.setAllowedTypes({"svc.items.itemObject"});
    EXPECT_FALSE(any.setValueFromString("/svc/parts/" + id_2));
    any.addAllowedType("svc.parts.partObject");
    EXPECT_TRUE(any.setValueFromString("/svc/parts/" + id_2));
    EXPECT_EQ(any.getAllowedTypes(), (XObjectReference::OneOf{"svc.items.itemObject", "svc.parts.partObject"}));

    XObjectReference narrow(XObjectReference::OneOf{"svc.items.itemObject"});
    EXPECT_THROW(narrow = any, Poco::BugcheckException);  // a part is not an item
    EXPECT_TRUE(narrow.isNull());
    XObjectReference empty;
    any = empty;  // from a null reference: null
    EXPECT_TRUE(any.isNull());
}

TEST(XObjectReference, TextReferenceResolvesAndSurvivesItsTarget)
{
    Media media;
    Element::Ptr album = new Album(media.albums, "Abbey", 1969, Poco::UUID(id_1));
    ASSERT_TRUE(media.albums.take(album).isSuccess());
    Album& abbey = static_cast<Album&>(*album);
    {
        Element::Ptr artist = addArtist(media, "Ravi", id_2);
        ASSERT_TRUE(static_cast<Artist&>(*artist).m_country.setValue(std::string("India")));
        EXPECT_EQ(abbey.setProperty("artist", "/media/artists/" + id_2).value(), OperationResult::OK);
        EXPECT_TRUE(abbey.m_artist.isResolvedReference());
        EXPECT_EQ(abbey.m_artist.getValue(), artist.get());
        EXPECT_EQ(abbey.setProperty("artist", "/media/albums/" + id_1).value(), OperationResult::INVALID_VALUE);
        Poco::JSON::Object::Ptr same = new Poco::JSON::Object();
        same->set("artist", "/media/artists/" + id_2);
        EXPECT_EQ(abbey.updateByJSON(same).value(), OperationResult::NO_UPDATE);
        // Expanded one level the artist shows its own properties.
        EXPECT_TRUE(abbey.toJSON(1)->getObject("artist")->has("country"));
        EXPECT_FALSE(abbey.toJSON(0)->getObject("artist")->has("country"));
        EXPECT_TRUE(media.artists.removeElement(Poco::UUID(id_2)).isSuccess());
        EXPECT_TRUE(abbey.m_artist.isResolvedReference());  // `artist` still holds it
    }
    // Gone: the reference keeps a placeholder of what it was.
    EXPECT_FALSE(abbey.m_artist.isNull());
    EXPECT_FALSE(abbey.m_artist.isResolvedReference());
    const XObject* placeholder = abbey.m_artist.getValue();
    EXPECT_NE(dynamic_cast<const DummyObject*>(placeholder), nullptr);
    EXPECT_EQ(placeholder->getName().getValue(), "Ravi");
    EXPECT_EQ(placeholder->getIdentification(), Poco::UUID(id_2));
    // An artist with that id appears again: the next read finds it.
    Element::Ptr again = addArtist(media, "Ravi Shankar", id_2);
    EXPECT_TRUE(abbey.m_artist.isResolvedReference());
    EXPECT_EQ(abbey.m_artist.getValue(), again.get());
    EXPECT_TRUE(media.albums.removeElement(Poco::UUID(id_1)).isSuccess());
}

TEST(XObjectReference, CopiesWatchTheTargetToo)
{
    Media media;
    Element::Ptr artist = addArtist(media, "Ravi", id_2);
    auto original = std::make_unique<XObjectReference>(artist.get(), XObjectReference::OneOf{});
    XObjectReference copy(*original);
    XObjectReference assigned;
    assigned = *original;
    original.reset();  // a reference that goes first leaves the target alone
    EXPECT_EQ(copy.getValue(), artist.get());
    media.artists.removeElement(Poco::UUID(id_2));
    artist = nullptr;
    for (const XObjectReference* reference : {&copy, &assigned}) {
        EXPECT_FALSE(reference->isResolvedReference());
        EXPECT_EQ(reference->getValue()->getName().getValue(), "Ravi");
    }
}

// Two threads assign two references to each other, each in its own
// direction, while both also take new targets: neither waits for the other
// for ever (each assignment holds both mutexes), and both end up showing
// one of the live targets. In a fresh process, so that a hang ends with it.
TEST(XObjectReference, AssignmentsInBothDirectionsAtOnce)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            Media media;
            Element::Ptr first = addArtist(media, "Ravi", id_1);
            Element::Ptr second = addArtist(media, "Anoushka", id_2);
            XObjectReference a(first.get(), XObjectReference::OneOf{});
            XObjectReference b(second.get(), XObjectReference::OneOf{});
            const int rounds = nx::testing::rounds(20000, 200000);
            auto run = [&](XObjectReference& left, const XObjectReference& right, XObject* own) {
                for (int i = 0; i < rounds; ++i) {
                    left = right;
                    left.setValue(own);
                }
            };
            std::thread there([&] { run(b, a, second.get()); });
            run(a, b, first.get());
            there.join();
            for (const XObjectReference* reference : {&a, &b}) {
                XObject* shown = reference->getValue();
                if (shown != first.get() && shown != second.get()) {
                    return std::string("a reference shows neither target");
                }
            }
            return std::string();
        },
        std::chrono::seconds(60));
    EXPECT_EQ(problem, "");
}

// Orders by the shown name, then id; references without a value last.
// A reference matches a pattern on the name, the id or the URI of what it
// shows, resolved or placeholder alike; an empty one matches nothing.
TEST(XObjectReference, MatchesTheIdentityOfItsValue)
{
    Media media;
    Element::Ptr artist = addArtist(media, "Ravi", id_2);
    XObjectReference resolved(artist.get(), XObjectReference::OneOf{});
    XObjectReference placeholder;
    ASSERT_TRUE(placeholder.setValueFromString(R"({"id":")" + id_2 + R"(","name":"Ravi","uri":"/media/artists/)" +
                                               id_2 + "\"}"));
    const XObjectReference empty;
    struct Case {
        std::string regex;
        std::string wildcard;
        bool hit;
    };
    const Case cases[] = {
        {"Rav.*", "Rav%", true},                                  // the name
        {id_2.substr(0, 8) + ".*", id_2.substr(0, 8) + "%", true},  // the id
        {"/media/artists/.*", "/media/artists/%", true},          // the URI
        {"Anoushka", "Anou%", false},
        {"av", "av", false},  // the whole text, not a part of it
    };
    for (const Case& c : cases) {
        for (const XObjectReference* reference : {&resolved, &placeholder}) {
            EXPECT_EQ(reference->matches(Poco::RegularExpression(c.regex)), c.hit) << c.regex;
            EXPECT_EQ(reference->matches(Wexa::Util::WildcardPattern(c.wildcard)), c.hit) << c.wildcard;
        }
        EXPECT_FALSE(empty.matches(Poco::RegularExpression(c.regex))) << c.regex;
        EXPECT_FALSE(empty.matches(Wexa::Util::WildcardPattern(c.wildcard))) << c.wildcard;
    }
    media.artists.removeElement(Poco::UUID(id_2));
}

TEST(XObjectReference, OrderAndEquality)
{
    XObjectReference ra, rb, none;
    ASSERT_TRUE(ra.setValueFromString(R"({"id":")" + id_2 + R"(","name":"a","uri":"/s/r/)" + id_2 + "\"}"));
    ASSERT_TRUE(rb.setValueFromString(R"({"id":")" + id_1 + R"(","name":"b","uri":"/s/r/)" + id_1 + "\"}"));
    EXPECT_TRUE(ra < rb);
    EXPECT_FALSE(rb < ra);
    EXPECT_TRUE(rb < none);
    EXPECT_FALSE(none < ra);
    EXPECT_TRUE(none > ra);
    EXPECT_FALSE(ra == rb);
    EXPECT_TRUE(ra != rb);
    EXPECT_TRUE(none != ra);
    XObjectReference same;
    ASSERT_TRUE(same.setValueFromString("/s/r/" + id_2));  // another name, the same id
    EXPECT_TRUE(ra == same);
    EXPECT_FALSE(ra != same);
    EXPECT_FALSE(none == ra);
    EXPECT_FALSE(ra == none);
    // The same answers through the typed value interface.
    const Base::PropertyValue<XObject*>& typedB = rb;
    const Base::PropertyValue<XObject*>& typedSame = same;
    EXPECT_TRUE(ra != typedB);
    EXPECT_FALSE(ra != typedSame);
    EXPECT_TRUE(none != typedSame);
    EXPECT_EQ(ra.compare(rb), -1);
    EXPECT_THROW(ra.compare(PropertyValueBoolean(true)), std::runtime_error);
}

struct Throwing_resolver : IReferenceResolver {
    bool resolve(const XObject*, XObject*&) override { throw std::runtime_error("resolver broke"); }
};

struct Fixed_resolver : IReferenceResolver {
    explicit Fixed_resolver(XObject* object) : target(object) {}
    bool resolve(const XObject*, XObject*& out) override
    {
        ++calls;
        out = target;
        return target != nullptr;
    }
    XObject* target;
    int calls = 0;
};

TEST(CombinedReferenceResolver, FirstThatFindsWins)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    Media media;
    Element::Ptr artist = addArtist(media, "Ravi", id_2);
    CombinedReferenceResolver combined;
    Fixed_resolver nothing(nullptr);
    Fixed_resolver finds(artist.get());
    Fixed_resolver later(nullptr);
    EXPECT_FALSE(combined.addReferenceResolver(nullptr));
    EXPECT_TRUE(combined.addReferenceResolver(&nothing));
    EXPECT_FALSE(combined.addReferenceResolver(&nothing));
    EXPECT_TRUE(combined.addReferenceResolver(&finds));
    EXPECT_TRUE(combined.addReferenceResolver(&later));
    XObject* out = nullptr;
    DummyObject placeholder("/media/artists/" + id_2);
    EXPECT_TRUE(combined.resolve(&placeholder, out));
    EXPECT_EQ(out, artist.get());
    EXPECT_EQ(nothing.calls, 1);
    EXPECT_EQ(later.calls, 0);
    EXPECT_TRUE(combined.removeReferenceResolver(&finds));
    EXPECT_FALSE(combined.removeReferenceResolver(&finds));
    EXPECT_FALSE(combined.resolve(&placeholder, out));
    EXPECT_EQ(out, nullptr);

    Throwing_resolver broken;
    XObjectReference reference;
    reference.setReferenceResolver(&broken);
    ASSERT_TRUE(reference.setValueFromString("/media/artists/" + id_2));
    EXPECT_FALSE(reference.isResolvedReference());
    EXPECT_GE(log.count("Caught Exception while trying to resolve XObject reference: resolver broke"), 1u);
}

// A member that, asked for `waiting`, needs a lock of the objects it searches
// (as a resource's lock), bounded so that a fault ends; anything else it
// finds at once.
struct Locking_resolver : IReferenceResolver {
    Locking_resolver(const XObject* slow, XObject* found) : waiting(slow), target(found) {}
    bool resolve(const XObject* reference, XObject*& out) override
    {
        out = nullptr;
        if (reference != waiting) {
            out = target;
            return true;
        }
        entered = true;
        // Polled rather than a timed lock: ThreadSanitizer does not see the
        // clock-based lock the standard library uses for that.
        std::unique_lock<std::mutex> lock(objects, std::defer_lock);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!lock.try_lock() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gotLock = lock.owns_lock();
        return false;
    }
    const XObject* waiting;
    XObject* target;
    std::mutex objects;
    std::atomic<bool> entered{false};
    std::atomic<bool> gotLock{false};
};

// A thread that holds an object's lock and reads a reference must not wait
// for a look-up on another thread that waits for that lock.
TEST(CombinedReferenceResolver, MembersAreAskedWithoutItsLock)
{
    Media media;
    Element::Ptr artist = addArtist(media, "Ravi", id_2);
    DummyObject slow("/media/artists/" + id_1);
    DummyObject fast("/media/artists/" + id_2);
    Locking_resolver member(&slow, artist.get());
    CombinedReferenceResolver combined;
    ASSERT_TRUE(combined.addReferenceResolver(&member));
    std::unique_lock<std::mutex> held(member.objects);
    std::future<bool> waiting = std::async(std::launch::async, [&] {
        XObject* out = nullptr;
        return combined.resolve(&slow, out);
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return member.entered.load(); }));
    const auto start = std::chrono::steady_clock::now();
    XObject* out = nullptr;
    EXPECT_TRUE(combined.resolve(&fast, out));
    EXPECT_EQ(out, artist.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    held.unlock();
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(member.gotLock);
}

// Removing a member waits for a look-up running in it on another thread; a
// member may remove itself while it is asked.
TEST(CombinedReferenceResolver, RemovalWaitsForARunningLookUp)
{
    Media media;
    Element::Ptr artist = addArtist(media, "Ravi", id_2);
    DummyObject slow("/media/artists/" + id_1);
    DummyObject fast("/media/artists/" + id_2);
    Locking_resolver member(&slow, artist.get());
    CombinedReferenceResolver combined;
    ASSERT_TRUE(combined.addReferenceResolver(&member));
    std::unique_lock<std::mutex> held(member.objects);
    std::future<bool> waiting = std::async(std::launch::async, [&] {
        XObject* out = nullptr;
        return combined.resolve(&slow, out);
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return member.entered.load(); }));
    std::future<bool> removed = std::async(std::launch::async, [&] { return combined.removeReferenceResolver(&member); });
    EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    held.unlock();
    EXPECT_TRUE(removed.get());
    EXPECT_FALSE(waiting.get());
    XObject* out = nullptr;
    EXPECT_FALSE(combined.resolve(&fast, out));

    struct Leaving : IReferenceResolver {
        CombinedReferenceResolver* owner = nullptr;
        bool resolve(const XObject*, XObject*& out) override
        {
            out = nullptr;
            return !owner->removeReferenceResolver(this);
        }
    } leaving;
    leaving.owner = &combined;
    ASSERT_TRUE(combined.addReferenceResolver(&leaving));
    ASSERT_TRUE(combined.addReferenceResolver(&member));
    EXPECT_TRUE(combined.resolve(&fast, out));
    EXPECT_EQ(out, artist.get());
    EXPECT_FALSE(combined.removeReferenceResolver(&leaving));
}

// A resource whose look-up runs `during` once, on the resolving thread.
class Hooked_resource : public sfw_data_fixture::Store_resource {
public:
    Hooked_resource(Wexa::Data::Service& service, const std::string& name) : Store_resource(service, name) {}
    ~Hooked_resource() override { releaseResource(); }

    OperationResult getElement(const Poco::UUID& id, Element::Ptr& element) const override
    {
        if (std::function<void()> hook = std::exchange(during, nullptr)) {
            hook();
        }
        return Store_resource::getElement(id, element);
    }

    mutable std::function<void()> during;

protected:
    Element::Ptr createElement(const Poco::JSON::Object::Ptr&) override { throw std::runtime_error("no elements"); }
};

// A resource's look-up may need another thread that registers a resource of
// the same service meanwhile (its lock is taken before the resolver's): the
// look-up must not run under the resolver's own lock.
TEST(LocalReferenceResolver, LookUpRunsWithoutTheResolversLock)
{
    Media media;
    Hooked_resource hooked(media.service, "hooked");
    Element::Ptr artist = new Artist(hooked, "Ravi", Poco::UUID(id_2));
    ASSERT_TRUE(hooked.take(artist).isSuccess());
    std::future<void> registered;
    bool registeredDuringLookUp = false;
    hooked.during = [&] {
        registered = std::async(std::launch::async, [&] { Hooked_resource late(media.service, "late"); });
        // Bounded: before, the registration waited for this very look-up.
        registeredDuringLookUp = registered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    DummyObject placeholder("/media/hooked/" + id_2);
    XObject* out = nullptr;
    EXPECT_TRUE(media.service.resolve(&placeholder, out));
    EXPECT_EQ(out, artist.get());
    ASSERT_TRUE(registered.valid());
    registered.get();
    EXPECT_TRUE(registeredDuringLookUp);
    EXPECT_EQ(media.service.getResource("late"), nullptr);
    EXPECT_TRUE(hooked.removeElement(Poco::UUID(id_2)).isSuccess());
}

// A resource that goes while one of its elements is being looked up waits
// for that look-up to end.
TEST(LocalReferenceResolver, RemovalWaitsForARunningLookUp)
{
    Media media;
    auto hooked = std::make_unique<Hooked_resource>(media.service, "hooked");
    Element::Ptr artist = new Artist(*hooked, "Ravi", Poco::UUID(id_2));
    ASSERT_TRUE(hooked->take(artist).isSuccess());
    std::future<void> gone;
    bool goneDuringLookUp = true;
    hooked->during = [&] {
        gone = std::async(std::launch::async, [&] { hooked.reset(); });
        goneDuringLookUp = gone.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    };
    DummyObject placeholder("/media/hooked/" + id_2);
    XObject* out = nullptr;
    EXPECT_TRUE(media.service.resolve(&placeholder, out));
    EXPECT_EQ(out, artist.get());
    ASSERT_TRUE(gone.valid());
    gone.get();
    EXPECT_FALSE(goneDuringLookUp);
    EXPECT_FALSE(media.service.resolve(&placeholder, out));
}

// The index files what a reference shows when it is set; a reference that
// resolves later keeps its place, and references without a value come last.
TEST(ReferenceIndex, SnapshotsAndOrder)
{
    Media media;
    auto album = [&](const std::string& name, const std::string& artist) {
        Element::Ptr a = new Album(media.albums, name, 2000);
        if (!artist.empty()) {
            EXPECT_EQ(a->setProperty("artist", artist).value(), OperationResult::OK) << artist;
        }
        EXPECT_TRUE(media.albums.take(a).isSuccess());
        return a;
    };
    const std::string ravi = R"({"id":")" + id_2 + R"(","name":"Ravi","uri":"/media/artists/)" + id_2 + "\"}";
    const std::string anoushka = R"({"id":")" + id_1 + R"(","name":"Anoushka","uri":"/media/artists/)" + id_1 + "\"}";
    Element::Ptr a1 = album("one", ravi);
    Element::Ptr a2 = album("two", "");
    Element::Ptr a3 = album("three", anoushka);
    PropertyIndexBasePtr index = [&] {
        struct Reach : Wexa::Data::AbstractResource {
            using AbstractResource::indexFor;
        };
        return (media.albums.*(&Reach::indexFor))("artist");
    }();
    ASSERT_FALSE(index.isNull());
    EXPECT_EQ(index->get(), (std::vector<Object*>{a3.get(), a1.get(), a2.get()}));
    // The artist appears under another name: the filed snapshot stays.
    Element::Ptr artist = addArtist(media, "Ravi Shankar", id_2);
    EXPECT_TRUE(static_cast<Album&>(*a1).m_artist.isResolvedReference());
    EXPECT_EQ(index->get(), (std::vector<Object*>{a3.get(), a1.get(), a2.get()}));
    IndexGenericValueQuery byArtist;
    byArtist.key = "artist";
    byArtist.values = {"Rav%", id_2};
    ElementQueryResult found;
    ASSERT_TRUE(media.albums.findElements(byArtist, found).isSuccess());
    EXPECT_EQ(found.size(), 1u);
    IndexFreeTextQuery anywhere;
    anywhere.values = {"/media/artists/" + id_1};
    ASSERT_TRUE(media.albums.findElements(anywhere, found).isSuccess());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].get(), a3.get());
}


// Thousands of references show one object and go: that costs about what as
// many references to objects of their own cost, not the square of their
// count (each leaving reference searched for among the object's listeners).
TEST(XObjectReference, ManyShowingOneObjectGoInLinearTime)
{
    constexpr int references = 32768;
    const auto uri = [](int n) {
        char id[40];
        std::snprintf(id, sizeof id, "6f1c2d3e-0000-4000-8000-%012d", n);
        return std::string("/svc/items/") + id;
    };
    std::vector<std::unique_ptr<DummyObject>> targets;
    for (int n = 0; n < references; ++n) {
        targets.emplace_back(DummyObject::createFromUri(uri(n)));
    }
    const auto dropped = [&](const std::function<XObject*(int)>& target) {
        std::vector<std::unique_ptr<XObjectReference>> shown;
        for (int n = 0; n < references; ++n) {
            shown.push_back(std::make_unique<XObjectReference>(target(n), XObjectReference::OneOf()));
        }
        const auto start = std::chrono::steady_clock::now();
        shown.clear();
        return std::chrono::steady_clock::now() - start;
    };
    const auto own = dropped([&](int n) { return targets[static_cast<size_t>(n)].get(); });
    // The better of two runs: a stall of the machine is no fault of ours.
    const auto one = std::min(dropped([&](int) { return targets[0].get(); }),
                              dropped([&](int) { return targets[1].get(); }));
    EXPECT_LT(one, 3 * own + std::chrono::milliseconds(100))
        << "one object " << std::chrono::duration<double>(one).count() << " s, objects of their own "
        << std::chrono::duration<double>(own).count() << " s";
}

}  // namespace
