/*
 * Exercises resources, container specifications and services together: registration under a name,
 * loading from JSON, indexing of element properties, and references between elements. Most tests
 * set up a service or the Media fixture, feed it JSON text through object() or array(), and read
 * the effect back through getters, rendered key lists and captured log lines. The small subclasses
 * here replace a specification text, open protected calls or supply an optional resource, so that
 * one behaviour can be driven on its own. A resource enters its service's registry while it is
 * constructed and must leave it through releaseResource(), so a service has to be declared before
 * the resources made for it.
 */
#include "sfw/data/Data/Service.h"

#include "log_capture_channel.h"
#include "sfw_album_fixture.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include "nx/testing/at_once.h"

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Wexa::Data;
using namespace Wexa::Data::Base;
using sfw_data_fixture::Album;
using sfw_data_fixture::Artist;
using sfw_data_fixture::Media;
using sfw_data_fixture::Media_service;
using sfw_data_fixture::Store_resource;

// The two ids differ in the last digit only, and both parse as UUIDs, so a JSON text that is
// refused in a test is refused for something other than its id.
const std::string id_1 = "6f1c2d3e-0000-4000-8000-000000000001";
const std::string id_2 = "6f1c2d3e-0000-4000-8000-000000000002";

// Throws on malformed text and also when the top level is no object: extract() does not convert,
// so "[1]" ends in a bad cast instead of a null pointer.
Poco::JSON::Object::Ptr object(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The counterpart for a top-level array; an object at the top level throws here.
Poco::JSON::Array::Ptr array(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Array::Ptr>();
}

// Names come in the order in which the JSON object iterates. A Poco object that does not preserve
// insertion order keeps them sorted, which is why the expected lists in the tests are written
// alphabetically.
std::vector<std::string> keys(const Poco::JSON::Object::Ptr& json)
{
    std::vector<std::string> out;
    json->getNames(out);
    return out;
}

// A resource of any name, with a specification text the test sets.
class Named : public Store_resource {
public:
    // The name is passed on at construction because it is the key under which the service files
    // the resource; changing the name property later does not move it.
    Named(Service& service, const std::string& name) : Store_resource(service, name) {}
    ~Named() override
    {
        // Done in this destructor and not left to a base class: while it runs the object is still
        // a Named, so virtual calls made during the release or the clearing reach the overrides of
        // this class.
        releaseResource();
        clear();
    }
    // Returns the member by reference, so a text assigned by a test is what the next parse reads.
    const std::string& getSpecificationAsString() const override { return specification; }
    std::string specification = R"({"kind":"named"})";

protected:
    // No element can be built from JSON here, so a test that reaches this path by accident sees an
    // exception rather than an empty element.
    Element::Ptr createElement(const Poco::JSON::Object::Ptr&) override { throw Poco::DataException("no elements"); }
};

// A resource made with the short constructor.
class Unnamed : public AbstractResource {
public:
    // "things" goes into the type, not the name: in the service media the type identifier becomes
    // media.things, while the name stays at its default <undefined>.
    explicit Unnamed(Service& service) : AbstractResource(service, "things") {}
    ~Unnamed() override { releaseResource(); }
    size_t size() const override { return 0; }
    void clear() override {}
    OperationResult addElement(const Poco::JSON::Object::Ptr&) override { return fail(); }
    bool hasElement(const Poco::UUID&) const override { return false; }
    OperationResult getElement(const Poco::UUID&, Element::Ptr&) const override { return fail(); }
    OperationResult getElements(ElementQueryResult&, int, int) const override { return fail(); }
    OperationResult removeElement(const Poco::UUID&) override { return fail(); }
    OperationResult findElements(const PropertyIndexQuery&, ElementQueryResult&) const override { return fail(); }
    Poco::JSON::Array::Ptr getDataAsJSON(int) const override { return new Poco::JSON::Array(); }
    Poco::JSON::Array::Ptr getDataAsJSON(const std::vector<std::string>&) const override
    {
        return new Poco::JSON::Array();
    }
    OperationResult updateElementFromJSON(const Poco::UUID&, const Poco::JSON::Object::Ptr&) override { return fail(); }
    const std::string& getSpecificationAsString() const override { return text; }

protected:
    OperationResult initResourceDataFromJSON(const Poco::JSON::Array::Ptr&) override { return fail(); }
    const std::set<PropertyKey>& getRequiredProperties() const override { return required; }
    void onElementDataChanged(const IElementDataChangedSource::DataChangedEventPayload&) override {}

private:
    // The shared answer of the operations this class has to implement but does not support, so a
    // call that reaches one is visible by its result code.
    static OperationResult fail() { return OperationResult(OperationResult::INVALID_OPERATION, ""); }
    std::string text = "{}";
    // Stays empty; it is a member because getRequiredProperties() returns a reference, which needs
    // an object that outlives the call.
    std::set<PropertyKey> required;
};

// A resource without a name is filed under the literal text <undefined>, like any other name. One
// such resource fits into a service, and a second collides with it.
TEST(AbstractResource, NamesAreUniqueInTheirService)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    Media_service service;
    Unnamed first(service);
    EXPECT_EQ(first.getName().getValue(), "<undefined>");
    EXPECT_EQ(first.getDescription().getValue(), "<undefined>");
    EXPECT_EQ(first.getType().identifier(), "media.things");
    EXPECT_EQ(service.getResource("<undefined>"), &first);
    // Caught by hand because the message is examined as well. The exception leaves the
    // constructor, so `second` never comes to exist and its destructor does not run; the count of
    // one resource at the end shows that the failed attempt left no entry behind.
    try {
        Unnamed second(service);
        FAIL() << "a second resource of the same name was made";
    } catch (const Poco::AssertionViolationException& e) {
        EXPECT_NE(e.displayText().find("Failed to register resource <undefined> to parent service media"),
                  std::string::npos);
    }
    EXPECT_EQ(log.count("Failed to register resource <undefined>. Resource name is already in use."), 1u);
    EXPECT_EQ(service.getResources().size(), 1u);
}

TEST(AbstractResource, RenderingAndSpecification)
{
    Media media;
    ASSERT_TRUE(media.artists.addElement(object(R"({"id":")" + id_1 + R"(","name":"Ravi","country":"India"})"))
                    .isSuccess());
    // The depth selects the detail: -1 gives the identity only, 0 adds the description, and the
    // overload with a leading true adds the elements under "data".
    EXPECT_EQ(keys(media.artists.toJSON(-1)), (std::vector<std::string>{"id", "name", "uri"}));
    EXPECT_EQ(keys(media.artists.toJSON(0)), (std::vector<std::string>{"description", "id", "name", "uri"}));
    const Poco::JSON::Object::Ptr full = media.artists.toJSON(true, 0);
    EXPECT_EQ(keys(full), (std::vector<std::string>{"data", "description", "id", "name", "uri"}));
    EXPECT_EQ(full->getArray("data")->getObject(0)->getValue<std::string>("country"), "India");
    EXPECT_EQ(media.artists.getUri().getValue().toString(), "/media/artists");
    // What a resource allows unless its type says otherwise.
    EXPECT_TRUE(media.artists.isGetAllowed());
    EXPECT_TRUE(media.artists.isPostAllowed());
    EXPECT_TRUE(media.artists.isPostAllowed("country"));
    EXPECT_FALSE(media.artists.isDeleteAllowed());

    Named named(media.service, "named");
    const Poco::JSON::Object::Ptr& spec = named.getSpecificationAsJSON();
    EXPECT_EQ(spec->getValue<std::string>("kind"), "named");
    // This text could not be parsed into an object, as `broken` shows below. The next call can
    // therefore succeed only by returning the kept object, and the pointer comparison confirms it.
    named.specification = "[1]";
    EXPECT_EQ(named.getSpecificationAsJSON().get(), spec.get());  // parsed once
    Named broken(media.service, "broken");
    broken.specification = "[1]";
    EXPECT_ANY_THROW(broken.getSpecificationAsJSON());
    broken.specification = R"({"kind":"late"})";
    EXPECT_EQ(broken.getSpecificationAsJSON()->getValue<std::string>("kind"), "late");  // nothing was cached
}

// The service files a resource under the name it registered with. Loading JSON changes the name
// property from "named" to "renamed", yet the look-up for "named" still succeeds and the one for
// "renamed" finds nothing. Leaving the service must go by the filed name too, or a resource
// renamed in this way would stay in the registry after its destruction.
TEST(AbstractResource, InitFromJsonKeepsTheRegisteredName)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    Media media;
    Named named(media.service, "named");
    const std::string good = R"({"description":"d","id":")" + id_1 + R"(","name":"renamed","uri":"/media/renamed"})";
    EXPECT_EQ(named.initResourceFromJSON(object(good)).value(), OperationResult::OK);
    EXPECT_EQ(named.getName().getValue(), "renamed");
    EXPECT_EQ(media.service.getResource("named"), &named);
    EXPECT_EQ(media.service.getResource("renamed"), nullptr);
    // It still leaves the service when it goes.
    { Named passing(media.service, "passing");
      // `passing` is called "gone" by the time the inner scope destroys it. The look-up and the
      // log count that follow check that it was still removed, and without an unregister error.
      ASSERT_TRUE(passing.initResourceFromJSON(object(R"({"description":"d","id":")" + id_2 +
                                                      R"(","name":"gone","uri":"/media/gone"})")).isSuccess()); }
    EXPECT_EQ(media.service.getResource("passing"), nullptr);
    EXPECT_EQ(log.count("Failed to unregister resource"), 0u);
    EXPECT_EQ(named.initResourceFromJSON(object(R"({"id":")" + id_1 + R"(","name":"x","uri":"/media/x"})")).value(),
              OperationResult::UNKNOWN_PROPERTY);  // no description
    // The two spaces after "JSON:" belong to the expected message.
    EXPECT_EQ(log.count("Failed to initialise resource object from JSON:  could not initialise property description"),
              1u);
}

// The resource indexes an optional property when it gets its first value.
TEST(AbstractResource, OptionalPropertiesOfHeldElementsAreIndexed)
{
    Media media;
    Element::Ptr held = new Album(media.albums, "held", 2000);
    // The album is held before its rating gets a value. The index for "rating" must then come from
    // the change notification, not from the moment of take().
    ASSERT_TRUE(media.albums.take(held).isSuccess());
    ASSERT_TRUE(held->setProperty("rating", "4").isSuccess());
    IndexGenericValueQuery byRating;
    byRating.key = "rating";
    byRating.values = {"4"};
    ElementQueryResult found;
    media.albums.findElements(byRating, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].get(), held.get());
    // "artist" and "tags" are listed although this test sets neither of them; "rating" joins them
    // in sorted position.
    EXPECT_EQ(media.albums.getElementPropertyKeys(),
              (std::vector<std::string>{"artist", "id", "name", "rating", "tags", "uri", "year"}));
}

// A resource that listens to an element it does not hold.
class Listening : public Named {
public:
    using Named::Named;
    using AbstractResource::registerElementEvents;
    using AbstractResource::unregisterElementEvents;
};

TEST(AbstractResource, OptionalPropertiesOfStrangersAreNotIndexed)
{
    // Captures from warning priority up, wider than the error level used by the other tests here,
    // so that a notice about an unknown element is included.
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_WARNING);
    Media media;
    Listening listening(media.service, "listening");
    Album stranger(media.albums, "stranger", 2000);
    // `stranger` names media.albums as its resource but is never taken by `listening`. The
    // notification therefore arrives from an element that `listening` cannot find among its own,
    // which has to end in one log line and no new index.
    listening.registerElementEvents(stranger);
    ASSERT_TRUE(stranger.setProperty("rating", "4").isSuccess());
    // Locals are destroyed in reverse order, so `stranger` would go before `listening`; the
    // connection is undone while both still exist.
    listening.unregisterElementEvents(stranger);
    EXPECT_EQ(log.count("Resource media.listening received notification from unknown element " +
                        stranger.getIdentification().toString()),
              1u);
    EXPECT_TRUE(listening.getElementPropertyKeys().empty());
}

// A container's specification text as its own concrete class would give it.
struct Spec_container : IContainerObject {
    explicit Spec_container(std::string specification) : text(std::move(specification)) {}
    // Defaulted so that copying runs the copy operations of IContainerObject, which are what the
    // test examines, and adds nothing but the copy of `text`.
    Spec_container(const Spec_container&) = default;
    Spec_container& operator=(const Spec_container&) = default;
    ~Spec_container() override = default;
    const std::string& getSpecificationAsString() const override { return text; }
    Poco::JSON::Array::Ptr getDataAsJSON(int) const override { return new Poco::JSON::Array; }
    // Public and changeable after a parse: a changed text with an unchanged result shows that the
    // kept object was used.
    std::string text;
};

// The specification is parsed once and kept; copies take the parsed object
// as it is, also an empty one.
TEST(IContainerObject, SpecificationParsedOnceAndCopiedAsItIs)
{
    EXPECT_THROW(Spec_container("[1]").getSpecificationAsJSON(), Poco::Exception);
    Spec_container a(R"({"name":"a"})");
    // Holds its own share of the parsed object. The object stays alive through the test, so its
    // address cannot be reused by a later parse, and equal addresses below really mean the same
    // object.
    const Poco::JSON::Object::Ptr parsed = a.getSpecificationAsJSON();
    ASSERT_FALSE(parsed.isNull());
    EXPECT_EQ(parsed->getValue<std::string>("name"), "a");
    a.text = R"({"name":"b"})";
    EXPECT_EQ(a.getSpecificationAsJSON().get(), parsed.get());
    Spec_container copy(a);
    // Changed before the copy is first asked. Had the copy not taken over the parsed object, it
    // would parse this text and answer with "c".
    copy.text = R"({"name":"c"})";
    EXPECT_EQ(copy.getSpecificationAsJSON().get(), parsed.get());
    Spec_container assigned(R"({"name":"d"})");
    assigned = a;
    EXPECT_EQ(assigned.getSpecificationAsJSON().get(), parsed.get());
    Spec_container unparsed(R"({"name":"e"})");
    // `assigned` still holds the object parsed from `a`. Taking the empty state of `unparsed` has
    // to drop it, so that the next call parses the copied text and gives "e" and not "a".
    assigned = unparsed;
    EXPECT_EQ(assigned.getSpecificationAsJSON()->getValue<std::string>("name"), "e");
    Spec_container& self = a;
    // Self-assignment must neither drop the parsed object nor parse again.
    a = self;
    EXPECT_EQ(a.getSpecificationAsJSON().get(), parsed.get());
}

// Threads that ask at the same moment for a specification not yet parsed
// get one and the same object, parsed once.
TEST(IContainerObject, FirstCallersAtTheSameMomentShareOneParse)
{
    struct Counting : Spec_container {
        using Spec_container::Spec_container;
        // A parse has to fetch the text first, so counting the fetches counts the parses,
        // including one whose result would be thrown away.
        const std::string& getSpecificationAsString() const override
        {
            ++reads;
            return Spec_container::getSpecificationAsString();
        }
        // Mutable because the counting override is const, and atomic because several threads may
        // enter it together.
        mutable std::atomic<int> reads{0};
    };
    // Only the first request for a container can race, so each round needs a new one; repeating
    // gives the race twenty chances to show.
    for (int round = 0; round < 20; ++round) {
        Counting container(R"({"name":"a","resources":[1,2,3]})");
        // Each of the eight callers hands back the address of the object it received, so that the
        // results can be compared.
        EXPECT_EQ(nx::testing::at_once(8, [&](int, std::string&) { return container.getSpecificationAsJSON().get(); }),
                  "");
        // Equal addresses alone would not exclude a second parse whose result was discarded; a
        // single read of the text does.
        EXPECT_EQ(container.reads.load(), 1);
    }
}

// Registration compares names exactly, while look-up ignores case. "albums" and "Albums" can thus
// live side by side, but a second "albums" is refused.
TEST(Service, ResourcesByNameCaseInsensitively)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    Media_service service;
    Named lower(service, "albums");
    EXPECT_EQ(service.getResource("ALBUMS"), &lower);
    Named upper(service, "Albums");
    // With both registered, even the exact spelling "albums" yields the other resource: 'A' (65)
    // sorts before 'a' (97), and the first match that ignores case wins.
    EXPECT_EQ(service.getResource("albums"), &upper);  // the first in byte order
    EXPECT_THROW(Named(service, "albums"), Poco::AssertionViolationException);
    EXPECT_EQ(service.getResource("nothing"), nullptr);
}

TEST(Service, InitFromJson)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    struct Case {
        const char* name;
        const char* uri;
        bool accepted;
        const char* logged;
    };
    // The name has to be the one of the service's type, and the URI has to be "/" followed by it.
    // The last row agrees with itself, /other for "other", and is still refused because the type
    // is called media.
    const Case cases[] = {
        {"media", "/media", true, ""},
        {"media", "/media/x", false, "Service URI is invalid!"},
        {"media", "/other", false, "Service URI is invalid!"},
        {"other", "/other", false, "Service name is different to Service type name!"},
    };
    for (const Case& c : cases) {
        // A new service for every row, so that no state from an accepted row reaches the next.
        Media_service service;
        const std::string json = std::string(R"({"description":"d","id":")") + id_1 + R"(","name":")" + c.name +
                                 R"(","port":80,"privileges":["read"],"serviceCategories":[],"uri":")" + c.uri +
                                 R"(","versions":[]})";
        EXPECT_EQ(service.initFromJSON(object(json)), c.accepted) << c.uri;
        if (!c.accepted) {
            EXPECT_GE(log.count(c.logged), 1u) << c.uri;
        }
    }
    Media_service service;
    // A null pointer and an object that lacks most properties are both answered with false, not
    // with an exception.
    EXPECT_FALSE(service.initFromJSON(nullptr));
    EXPECT_FALSE(service.initFromJSON(object(R"({"name":"media"})")));
    EXPECT_EQ(keys(service.toJSON(-1)), (std::vector<std::string>{"id", "name", "uri"}));
    EXPECT_EQ(keys(service.toJSON(0)), (std::vector<std::string>{"description", "id", "name", "port", "privileges",
                                                                   "serviceCategories", "uri", "versions"}));
    EXPECT_TRUE(service.addPrivilege("read"));
    EXPECT_EQ(service.getPrivileges().toStringVector(), std::vector<std::string>{"read"});
    service.updateServiceId(Poco::UUID(id_2));
    EXPECT_EQ(service.getIdentification(), Poco::UUID(id_2));
}

// The service's own arrays grow through its adders only; each element must
// have the array's format, and a change is announced with the array before.
TEST(Service, AddersCheckTheFormatAndAnnounceTheOldArray)
{
    Media_service service;
    std::vector<std::vector<std::string>> before;
    struct Listener {
        std::vector<std::vector<std::string>>& seen;
        void on(const void*, PropertyVersionArray::ValueChangedEventPayload& payload)
        {
            seen.push_back(payload.getOldValue().toStringVector());
        }
    } listener{before};
    // getVersions() grants const access only, but subscribing modifies the event member. The cast
    // serves the subscription alone; the values still go in through the adders.
    auto& versions = const_cast<PropertyVersionArray&>(service.getVersions());
    versions.ValueChanged += Poco::delegate(&listener, &Listener::on);
    struct Case {
        bool (Media_service::*add)(const std::string&);
        const char* text;
        bool added;
    };
    // Versions and categories are checked against a format, so "beta" and "kitchen" are refused,
    // whereas a privilege may be free text with spaces.
    const Case cases[] = {
        {&Media_service::addVersion, "1.2", true},
        {&Media_service::addVersion, "v2", true},
        {&Media_service::addVersion, "beta", false},
        {&Media_service::addServiceCategory, "media", true},
        {&Media_service::addServiceCategory, "medialibrary", true},
        {&Media_service::addServiceCategory, "kitchen", false},
        {&Media_service::addPrivilege, "anything at all", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((service.*c.add)(c.text), c.added) << c.text;
    }
    // A delegate keeps a plain pointer to its target, and `listener` is destroyed before
    // `service`. The freshly made delegate removes the earlier one because the two compare equal
    // by target and method.
    versions.ValueChanged -= Poco::delegate(&listener, &Listener::on);
    EXPECT_EQ(service.getVersions().toStringVector(), (std::vector<std::string>{"1.2", "v2"}));
    EXPECT_EQ(service.getServiceCategories().toStringVector(), (std::vector<std::string>{"media", "medialibrary"}));
    EXPECT_EQ(service.getPrivileges().toStringVector(), std::vector<std::string>{"anything at all"});
    // Adding "1.2" announces the empty array, adding "v2" announces {"1.2"}. The refused "beta"
    // announces nothing, and the remaining rows change other arrays, so there are exactly two
    // entries.
    EXPECT_EQ(before, (std::vector<std::vector<std::string>>{{}, {"1.2"}}));
    // The other properties as constructed.
    EXPECT_EQ(service.getPort().getValue(), 8080);
    EXPECT_EQ(service.getDescription().getValue(), "Albums and artists");
}

TEST(Service, LoadsResourcesOnceAndClearsThemOnFailure)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    Media media;
    // "Artists" reaches the resource "artists" because names are looked up without regard to case.
    // The second entry has no id and is accepted all the same, which makes two elements.
    ASSERT_TRUE(media.service.initResourceDataFromJSON(
        "Artists", array(R"([{"id":")" + id_2 + R"(","name":"Ravi"},{"name":"Anoushka"}])")));
    EXPECT_EQ(media.artists.size(), 2u);
    const std::string artists = R"({"description":"The artists","id":")" + id_1 +
                                R"(","name":"artists","uri":"/media/artists"})";
    // The first entry is valid and the second names an unknown resource. One bad entry fails the
    // whole call, and the clearing also takes the two artists loaded beforehand.
    EXPECT_FALSE(media.service.initServiceResourcesfromJSON(array("[" + artists + R"(,{"name":"nothing"}])")));
    EXPECT_EQ(log.count("Failed to parse Service resource from JSON: Resource name 'nothing' is unknown"), 1u);
    EXPECT_EQ(log.count("Failed to initialise a service resource from JSON."), 1u);
    EXPECT_EQ(media.artists.size(), 0u);  // every resource cleared
    EXPECT_FALSE(media.service.initServiceResourcesfromJSON(array(R"([{"title":"artists"}])")));
    EXPECT_EQ(log.count("Could not find property 'name'."), 1u);
    // The failed attempts do not count as an initialisation, so a valid array is still accepted
    // now. After this success the same array is refused.
    EXPECT_TRUE(media.service.initServiceResourcesfromJSON(array("[" + artists + "]")));
    EXPECT_TRUE(media.service.isInitialisedFromJSON());
    EXPECT_FALSE(media.service.initServiceResourcesfromJSON(array("[" + artists + "]")));
    // Loading the elements of a single resource is judged separately; this one fails because an
    // album needs a year.
    EXPECT_FALSE(media.service.initResourceDataFromJSON("albums", array(R"([{"name":"no year"}])")));
    EXPECT_EQ(log.count("Failed to parse resource albumsof service media"), 1u);

    const Poco::JSON::Array::Ptr data = media.service.getDataAsJSON(0);
    ASSERT_EQ(data->size(), 2u);
    // Resources are listed by name, so "albums" comes before "artists" at index 0.
    EXPECT_EQ(data->getObject(0)->getValue<std::string>("name"), "albums");
    EXPECT_FALSE(data->getObject(0)->has("data"));
    EXPECT_TRUE(media.service.getDataAsJSON(true, 0)->getObject(0)->has("data"));
}

// A service that makes the resource "extras" when its JSON names it.
class Growing_service : public Media_service {
public:
    using Service::initResourceFromJSON;
    // Owned by the derived class, whose members are destroyed before the Service base, so the
    // resource can still unregister from a living service.
    std::unique_ptr<Named> extras;

protected:
    AbstractResource* createOptionalResource(const std::string& name) override
    {
        // A null result means that the service offers no such resource. That covers other names
        // and also a repeated request, which would otherwise replace the existing object while it
        // is registered.
        if (name != "extras" || extras) {
            return nullptr;
        }
        // The constructor already registers the resource with this service; the returned pointer
        // only lends it to the caller, and `extras` keeps the ownership.
        extras = std::make_unique<Named>(*this, "extras");
        return extras.get();
    }
};

TEST(Service, OptionalResourcesComeFromTheService)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    Growing_service service;
    const std::string json = R"({"description":"d","id":")" + id_1 + R"(","name":"extras","uri":"/media/extras"})";
    // "others" is neither registered nor offered by createOptionalResource(), so loading it fails.
    // "extras" is created on demand and then takes its description from the same JSON.
    EXPECT_FALSE(service.initResourceFromJSON(object(R"({"name":"others"})")));
    EXPECT_TRUE(service.initResourceFromJSON(object(json)));
    ASSERT_NE(service.extras, nullptr);
    EXPECT_EQ(service.getResource("extras"), service.extras.get());
    EXPECT_EQ(service.extras->getDescription().getValue(), "d");
    // Destroying the resource takes its entry out of the service, so the look-up returns null and
    // no dangling pointer.
    service.extras.reset();
    EXPECT_EQ(service.getResource("extras"), nullptr);
}

// References between the service's elements resolve through the resource
// that has the placeholder's path as its URI now, also after it changed.
TEST(LocalReferenceResolver, ResolvesByTheCurrentUri)
{
    Media media;
    ASSERT_TRUE(media.service.initResourceDataFromJSON("artists", array(R"([{"id":")" + id_2 + R"(","name":"Ravi"}])")));
    ASSERT_TRUE(media.service.initResourceDataFromJSON(
        "albums", array(R"([{"id":")" + id_1 + R"(","name":"Abbey","year":1969,"artist":"/media/artists/)" + id_2 +
                        R"(","tags":["b","a"]}])")));
    Element::Ptr album;
    ASSERT_TRUE(media.albums.getElement(Poco::UUID(id_1), album).isSuccess());
    const Album& abbey = static_cast<const Album&>(*album);
    EXPECT_TRUE(abbey.m_artist.isResolvedReference());
    EXPECT_EQ(abbey.toJSON(1)->getObject("artist")->getValue<std::string>("name"), "Ravi");
    {
        // Asked directly, only a resolver with the artists among its sources finds one.
        XObject* const artist = abbey.m_artist.getValue();
        XObject* out = nullptr;
        EXPECT_TRUE(LocalReferenceResolver({&media.artists}).resolve(artist, out));
        EXPECT_EQ(out, artist);
        // `out` still points to the artist from the call before, so the null checked afterwards is
        // written by the failed look-up itself.
        EXPECT_FALSE(LocalReferenceResolver({&media.albums}).resolve(artist, out));
        EXPECT_EQ(out, nullptr);
        // Filled again for the same reason: a null reference has to be refused and must also reset
        // the result.
        out = artist;
        EXPECT_FALSE(LocalReferenceResolver({&media.artists}).resolve(nullptr, out));
        EXPECT_EQ(out, nullptr);
    }

    // The resource moves: only the new path resolves.
    const std::string moved = R"({"description":"d","id":")" + id_1 +
                              R"(","name":"artists","uri":"/media/singers"})";
    // The URI changes from /media/artists to /media/singers while the resource stays registered
    // under its name, so resolution has to compare the URI as it is at the time of asking.
    ASSERT_TRUE(media.artists.initResourceFromJSON(object(moved)).isSuccess());
    XObjectReference old, now;
    old.setReferenceResolver(&media.service);
    now.setReferenceResolver(&media.service);
    // Both references carry the same id and use the same resolver; the path alone decides which
    // one resolves.
    ASSERT_TRUE(old.setValueFromString("/media/artists/" + id_2));
    ASSERT_TRUE(now.setValueFromString("/media/singers/" + id_2));
    EXPECT_FALSE(old.isResolvedReference());
    EXPECT_TRUE(now.isResolvedReference());
    // The lambda returns by value, so the list outlives `local`. It holds pointers to the
    // resources in the order in which they were given.
    const LocalReferenceResolver::SourceList sources = [&] {
        LocalReferenceResolver local({&media.albums, &media.artists});
        return local.getSources();
    }();
    EXPECT_EQ(sources, (LocalReferenceResolver::SourceList{&media.albums, &media.artists}));
}

}  // namespace
