/*
 * Exercises the attribute values, the attribute containers, the data objects built on them, and
 * the searches, expansions and service descriptions that read them. Most tests build their input
 * with object(), compare rendered JSON text through the json() helpers, and check failures by
 * exception type, message or a count of captured log lines. Object ids are state shared by the
 * whole process: an object holds its id while it lives, so the scopes in which objects are created
 * and destroyed are part of what the id tests check. A log capture has to be constructed before
 * the steps whose messages it counts.
 */
#include "sfw/rest/Command/Query/ExpandParameter.h"
#include "sfw/rest/Command/Query/ValueSearch.h"
#include "sfw/rest/Data/GenericObject.h"
#include "sfw/rest/MicroServiceInfo.h"

#include "log_capture_channel.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace Wexa::Data;
using Wexa::MicroServiceInfo;

// The two ids differ in one digit, b810 against b811, so uuidA sorts before uuidB. The order tests
// rely on this and often pair the lower name with the higher id to show which of the two decides.
const Poco::UUID uuidA("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const Poco::UUID uuidB("6ba7b811-9dad-11d1-80b4-00c04fd430c8");

std::string json(const Poco::JSON::Object::Ptr& object)
{
    // Indent 0 makes Poco write everything on one line without padding, so the result can be
    // compared with a plain literal.
    std::ostringstream out;
    object->stringify(out, 0, -1);
    return out.str();
}

// Overload for single values and arrays. A string comes out with its JSON quotes, which is why the
// expected texts for ids contain escaped quotes.
std::string json(const Poco::Dynamic::Var& value)
{
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(value, out, 0, -1);
    return out.str();
}

using Text = AttributeValueStringable<std::string>;
using Id = AttributeValueStringable<Poco::UUID>;
using Uri = AttributeValueStringable<Poco::URI>;

// Builds the standard sample: a URI that ends in the same uuid as the object, since a differing
// one is rejected, and a "size" of 7 as the one attribute beyond id, name and uri. The default id
// of -1 is also what a moved-from object reports, so tests about ids pass one from selectNextId()
// instead.
XObjectGeneric object(const std::string& name, const Poco::UUID& uuid, XObjectId id = -1)
{
    XObjectGeneric result(name, uuid, Poco::URI("/svc/res/" + uuid.toString()), id);
    result.setValue<Attribute<AttributeValueInteger>>("size", int64_t{7});
    return result;
}

TEST(AttributeValues, OrderAndGenericComparison)
{
    EXPECT_EQ(Uri(Poco::URI("http://a:1/x?q")).compare(Uri(Poco::URI("/x"))), 0);
    EXPECT_EQ(Uri(Poco::URI("/a")).compare(Uri(Poco::URI("/b"))), -1);
    // When one array is a prefix of the other, the longer one is greater: {a, b} against {a} gives
    // 1, and the reverse gives -1.
    EXPECT_EQ(AttributeValueStringArray({Text("a"), Text("b")}).compare(AttributeValueStringArray({Text("a")})), 1);
    EXPECT_EQ(AttributeValueStringArray({Text("a")}).compare(AttributeValueStringArray({Text("a"), Text("b")})), -1);
    EXPECT_EQ(AttributeValueStringArray({Text("a")}).compare(AttributeValueStringArray({Text("a")})), 0);
    EXPECT_EQ(AttributeValueBoolean(false).compare(AttributeValueBoolean(true)), -1);
    // Different types: by generic values ("5" against 3 as text).
    EXPECT_EQ(Text("5").compare(AttributeValueInteger(3)), Poco::Dynamic::Var("5") < Poco::Dynamic::Var(3) ? -1 : 1);

    // Same-type order of the other held kinds: numbers numerically,
    // references by the object order (name, then id).
    EXPECT_EQ(AttributeValueIntegerUnsigned(2).compare(AttributeValueIntegerUnsigned(10)), -1);
    EXPECT_EQ(AttributeValueIntegerUnsigned(10).compare(AttributeValueIntegerUnsigned(10)), 0);
    EXPECT_EQ(AttributeValueNumber(2.5).compare(AttributeValueNumber(-1.0)), 1);
    // "a" sorts first here although its uuid is the higher one; in the next check the names tie,
    // so uuidB against uuidA decides and gives 1.
    EXPECT_EQ(AttributeValueObjectGeneric(object("a", uuidB)).compare(AttributeValueObjectGeneric(object("b", uuidA))), -1);
    EXPECT_EQ(AttributeValueObjectGeneric(object("a", uuidB)).compare(AttributeValueObjectGeneric(object("a", uuidA))), 1);

    // Copy assignment takes the other's value.
    AttributeValueBoolean flag(false);
    const AttributeValueBoolean on(true);
    flag = on;
    EXPECT_EQ(flag.compare(on), 0);
    Uri path(Poco::URI("/a"));
    const Uri other(Poco::URI("/b"));
    path = other;
    EXPECT_EQ(path.compare(other), 0);
    AttributeValueObjectGeneric reference(object("a", uuidA));
    const AttributeValueObjectGeneric otherReference(object("b", uuidB));
    reference = otherReference;
    EXPECT_EQ(reference.compare(otherReference), 0);

    AttributeValueInteger integer(1);
    // setValue() does not convert between value types, not even from unsigned to signed integer.
    // It returns false and leaves the old value, so the 1 is still there afterwards.
    EXPECT_FALSE(integer.setValue(AttributeValueIntegerUnsigned(2)));
    EXPECT_EQ(integer.get(), 1);
    EXPECT_TRUE(integer.setValue(AttributeValueInteger(3)));
    EXPECT_EQ(integer.get(), 3);
}

TEST(AttributeValues, KindsThroughTheBaseInterface)
{
    const AttributeValueObjectGeneric reference(object("ref", uuidA));
    AttributeValueArray<AttributeValueNumber> numbers({AttributeValueNumber(1.5), AttributeValueNumber(2.5)});
    const AttributeValueBoolean flag(true);
    const AttributeValueInteger integer(3);
    const AttributeValueArray<AttributeValueObjectGeneric> references({reference});
    // A type_info cannot be copied, so each row refers to it; typeid results live until the
    // program ends. The value pointers do not own anything, so the values above must outlive the
    // table.
    struct Case {
        const AttributeValueBase* value;
        const std::type_info& type;
        bool array, xobjReference;
    };
    const Case cases[] = {
        {&flag, typeid(bool), false, false},
        {&integer, typeid(int64_t), false, false},
        {&numbers, typeid(std::vector<AttributeValueNumber>), true, false},
        {&reference, typeid(XObjectGeneric), false, true},
        {&references, typeid(std::vector<AttributeValueObjectGeneric>), true, true},
    };
    // The calls go through the base pointer, so it is the virtual overrides that answer. An array
    // of references reports both properties at once, and the type name in the message tells which
    // row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(c.value->type(), c.type) << c.type.name();
        EXPECT_EQ(c.value->isArray(), c.array) << c.type.name();
        EXPECT_EQ(c.value->isXObjReference(), c.xobjReference) << c.type.name();
    }
    // The elements of an array are its own: a change through the base reaches the array.
    AttributeValueArrayBase& base = numbers;
    EXPECT_EQ(base.size(), 2u);
    const std::vector<AttributeValueBase*> elements = base.getValueArray();
    // An ASSERT, because the next statement indexes element 1 and must not run on a shorter
    // vector.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_TRUE(elements[1]->setValue(AttributeValueNumber(4.0)));
    EXPECT_EQ(numbers.getElement(1).get(), 4.0);

    const Attribute<AttributeValueInteger> size(1, "size", int64_t{7});
    const Attribute<AttributeValueStringArray> tags(1, "tags", AttributeValueStringArray());
    const Attribute<AttributeValueObjectGeneric> owner(1, "owner", reference);
    // An attribute answers the same three questions for the value it holds. The tags array is
    // empty, so the answer has to come from the declared value type and not from an element.
    const std::tuple<const AttributeBase*, const std::type_info&, bool, bool> attributes[] = {
        {&size, typeid(int64_t), false, false},
        {&tags, typeid(std::vector<Text>), true, false},
        {&owner, typeid(XObjectGeneric), false, true},
    };
    for (const auto& [attribute, type, array, xobjReference] : attributes) {
        EXPECT_EQ(attribute->type(), type) << attribute->getName();
        EXPECT_EQ(attribute->isArray(), array) << attribute->getName();
        EXPECT_EQ(attribute->isXObjReference(), xobjReference) << attribute->getName();
    }
}

TEST(AttributeValues, JsonAndGenericForms)
{
    EXPECT_EQ(json(Id(uuidA).toJSON(0)), "\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\"");
    // A single id becomes a string in its generic form, while the elements of an id array remain
    // Poco::UUID values, as the extracted vector shows. Code that reads generic forms has to
    // handle both.
    EXPECT_TRUE(Id(uuidA).asGeneric().isString());
    const AttributeValueArray<Id> ids({Id(uuidA)});
    const auto generic = ids.asGeneric().extract<std::vector<Poco::Dynamic::Var>>();
    EXPECT_EQ(generic.at(0).type(), typeid(Poco::UUID));
    EXPECT_EQ(json(AttributeValueStringArray().toJSON(0)), "[]");
    EXPECT_EQ(json(AttributeValueArray<AttributeValueNumber>({AttributeValueNumber(1.5)}).toJSON(0)), "[1.5]");

    const AttributeValueObjectGeneric reference(object("ref", uuidA));
    EXPECT_TRUE(reference.isXObjReference());
    // Level -1 gives the short form with id, name and uri only. The object's "size" is left out,
    // although size() below counts it as the fourth attribute.
    EXPECT_EQ(json(reference.toJSON(-1)), R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"ref",)"
                                          R"("uri":"/svc/res/6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
    EXPECT_EQ(reference.size(), 4u);
    EXPECT_TRUE(AttributeValueArray<AttributeValueObjectGeneric>({reference}).isXObjReference());
    EXPECT_FALSE(AttributeValueStringArray().isXObjReference());
    EXPECT_TRUE(AttributeValueStringArray().isArray());
    const AttributeValueStringArray strings(std::vector<std::string>{"x", "y"});
    EXPECT_TRUE(strings.hasElement(std::string("y")));
    EXPECT_EQ(strings.simplify(), (std::vector<std::string>{"x", "y"}));
    // Indexes start at 0, so with two elements 2 is the first one out of range.
    EXPECT_THROW(strings.getElement(2), Poco::RangeException);
}

TEST(AttributeContainer, AssignmentRules)
{
    sfw_util_test::Framework_log_capture log;
    // The 5 is the parent id of the container. Attributes that it takes over report this parent,
    // whatever parent they were created with.
    AttributeContainer container(5);
    container.setValue("colour", Text("red"));
    // A name keeps the value type it was first set with. An integer for the text attribute
    // "colour" is refused with false and a log entry, and "red" stays.
    EXPECT_FALSE(container.setAttribute(Attribute<AttributeValueInteger>(5, "colour", int64_t{1})));
    EXPECT_EQ(log.count("Error: AttributeContainer::setAttribute - type conflict for attribute colour"), 1u);
    EXPECT_EQ(container.getValue<Text>("colour").get(), "red");

    // Keeps a second pointer to the stored attribute. It reads "blue" after the assignment below,
    // which shows that the value is changed inside the existing attribute, so earlier holders of
    // the pointer see the change.
    const AttributeBase::Ptr shared = container.getAttribute("colour");
    EXPECT_TRUE(container.setAttribute(Attribute<Text>(9, "colour", Text("blue"))));
    EXPECT_EQ(dynamic_cast<Text*>(shared->getValueBase())->get(), "blue");
    // Assigning an attribute that has no value removes the name from the container. It is not
    // stored as an empty entry.
    EXPECT_TRUE(container.setAttribute(Attribute<Text>(5, "colour")));
    EXPECT_FALSE(container.contains("colour"));

    // Passing the pointer as an rvalue empties the caller's pointer. An attribute with parent 9
    // ends up with parent 5, while the one below, which already has parent 5, is taken as the very
    // same object, as the raw address confirms.
    AttributeBase::Ptr foreign(new Attribute<Text>(9, "a", Text("x")));
    EXPECT_TRUE(container.setAttribute(std::move(foreign)));
    EXPECT_FALSE(foreign);
    EXPECT_EQ(container.getAttribute("a")->parent(), 5);
    AttributeBase::Ptr own(new Attribute<Text>(5, "b", Text("y")));
    AttributeBase* raw = own.get();
    EXPECT_TRUE(container.setAttribute(std::move(own)));
    EXPECT_EQ(container.getAttribute("b").get(), raw);
    // setValue() reports a type conflict by throwing, unlike setAttribute(), which returns false.
    EXPECT_THROW(container.setValue("b", AttributeValueInteger(1)), Poco::InvalidAccessException);

    AttributeMap map;
    map["x"] = AttributeBase::Ptr(new Attribute<Text>(8, "x", Text("1")));
    // Null entries in a map handed to the constructor are dropped, so only "x" counts towards the
    // size. "x" has parent 8, which is logged as unrelated once, and it is then given parent 5.
    map["y"] = AttributeBase::Ptr();
    const AttributeContainer adopted(5, std::move(map));
    EXPECT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted.getAttribute("x")->parent(), 5);
    EXPECT_EQ(log.count("Attribute 'x' of an unrelated XObject"), 1u);

    AttributeContainer identity(1);
    // Stores the id as text, so reading it as Id finds the name but the wrong type. The empty
    // container further down throws the same exception class with another message; the message is
    // what tells the two cases apart.
    identity.setValue(XObjectBase::KEY_ID, Text("not a uuid value"));
    try {
        identity.getValue<Id>(XObjectBase::KEY_ID);
        FAIL();
    } catch (const Poco::InvalidAccessException& e) {
        EXPECT_EQ(e.message(), "Invalid type for attribute id in AttributeContainer");
    }
    try {
        AttributeContainer(1).getValue<Id>(XObjectBase::KEY_ID);
        FAIL();
    } catch (const Poco::InvalidAccessException& e) {
        EXPECT_EQ(e.message(), "Attribute id is not set");
    }
    AttributeMap declared;
    // An attribute can be declared without a value when it arrives through the map constructor. It
    // then counts as contained, yields a null value, is skipped in JSON, and makes deepCopy()
    // throw.
    declared["u"] = AttributeBase::Ptr(new Attribute<Text>(1, "u"));
    const AttributeContainer unset(1, std::move(declared));
    EXPECT_TRUE(unset.contains("u"));
    EXPECT_EQ(unset.getValue("u"), nullptr);
    EXPECT_EQ(json(unset.toJSON(0)), "{}");
    try {
        AttributeContainer::deepCopy(unset);
        FAIL();
    } catch (const Poco::InvalidAccessException& e) {
        EXPECT_EQ(e.message(), "attribute u is not set");
    }
}

TEST(GenericObject, IdentityRenderingAndCopies)
{
    const ElementGeneric element("svc", "res", "n", uuidA, -1);
    EXPECT_EQ(element.getUri().toString(), "/svc/res/" + uuidA.toString());
    EXPECT_EQ(element.service(), "svc");
    EXPECT_EQ(element.resource(), "res");
    EXPECT_EQ(json(element.toJSON(-1)),
              R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"n","uri":"/svc/res/6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
    // An id given as text must be in lower case: the upper-case spelling of uuidA is a
    // DataException, while text that is no uuid at all is a SyntaxException.
    EXPECT_THROW(ElementGeneric("svc", "res", "n", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", -1), Poco::DataException);
    EXPECT_THROW(ElementGeneric("svc", "res", "n", "nope", -1), Poco::SyntaxException);
    // Only the path of the URI is kept; host and query are dropped. The path must have exactly
    // three segments, so the two-segment and four-segment paths below are rejected.
    const ElementGeneric fromUri(Poco::URI("http://host/svc/res/" + uuidA.toString() + "?q=1"), "n", -1);
    EXPECT_EQ(fromUri.getUri().toString(), "/svc/res/" + uuidA.toString());
    EXPECT_THROW(ElementGeneric(Poco::URI("/svc/res"), "n", -1), Poco::InvalidArgumentException);
    EXPECT_THROW(ElementGeneric(Poco::URI("/a/b/c/d"), "n", -1), Poco::InvalidArgumentException);
    // An empty URI is accepted because it names no id. One that ends in a different uuid
    // contradicts the id argument and throws.
    EXPECT_NO_THROW(XObjectGeneric("n", uuidA, Poco::URI(), -1));
    EXPECT_THROW(XObjectGeneric("n", uuidA, Poco::URI("/" + uuidB.toString()), -1), Poco::DataException);

    XObjectGeneric source = object("s", uuidA);
    source.setValue<Attribute<Text>>("extra", std::string("x"));
    EXPECT_TRUE(source.hasValue("extra"));
    source.removeValue("extra");
    EXPECT_FALSE(source.hasValue("extra"));
    // A copied object has attributes of its own, while getAttributes() returns a map that points
    // to the live ones. After size is set to 9 in the source, the copy still reads 7 and the map
    // reads 9.
    const XObjectGeneric copy(source);
    const AttributeMap plain = source.getAttributes();
    source.setValue<Attribute<AttributeValueInteger>>("size", int64_t{9});
    EXPECT_EQ(dynamic_cast<const AttributeValueInteger*>(copy.getValue("size"))->get(), 7);
    EXPECT_EQ(dynamic_cast<const AttributeValueInteger*>(plain.at("size")->getValueBase())->get(), 9);
    EXPECT_EQ(json(source.toJSON(0)).find("\"size\":9") != std::string::npos, true);

    const ElementGeneric converted(source);
    EXPECT_EQ(converted.service(), "svc");
    EXPECT_EQ(converted.getName(), "s");

    // The other conversions keep the id, the element path and the attributes.
    const ElementGeneric fromElement(static_cast<const ElementBase&>(converted));
    EXPECT_EQ(fromElement.id(), converted.id());
    EXPECT_EQ(fromElement.resource(), "res");
    EXPECT_EQ(json(fromElement.toJSON(0)), json(converted.toJSON(0)));
    // The cast selects the constructor for the general base type; without it the XObjectGeneric
    // overload would be a closer match. Service and resource then come from the path of the URI.
    const ElementGeneric fromBase(static_cast<const XObjectBase&>(source));
    EXPECT_EQ(fromBase.service(), "svc");
    EXPECT_EQ(dynamic_cast<const AttributeValueInteger*>(fromBase.getValue("size"))->get(), 9);
    // A real id is needed here: with the default -1, the moved-from object would report -1 whether
    // or not the id had been handed over.
    XObjectGeneric movable = object("m", uuidB, XObjectBase::selectNextId());
    const XObjectId movableId = movable.id();
    const ElementGeneric fromMoved(std::move(movable));
    EXPECT_EQ(fromMoved.id(), movableId);
    EXPECT_EQ(movable.id(), -1);
    EXPECT_EQ(fromMoved.getName(), "m");
    EXPECT_EQ(fromMoved.getUri().toString(), "/svc/res/" + uuidB.toString());
}

// An element base with nothing of its own but its path, for the path constructors.
class PathElement : public ElementBase {
public:
    using ElementBase::ElementBase;
    // Every override returns something empty or null, so a correct service() or resource() can
    // only come from what the ElementBase constructors stored.
    AttributeMap getAttributes() const override { return {}; }
    AttributeBase::Ptr getAttribute(const std::string&) const override { return {}; }
    bool hasValue(const std::string&) const override { return false; }
    size_t size() const override { return 0; }
    AttributeValueBase* getValue(const std::string&) const override { return nullptr; }
    std::string getName() const override { return {}; }
    Poco::UUID getId() const override { return {}; }
    Poco::URI getUri() const override { return {}; }
    Poco::JSON::Object::Ptr toJSON(int) const override { return {}; }
    Poco::JSON::Object::Ptr toJSON(const std::vector<std::string>&) const override { return {}; }
};

TEST(ElementBase, NamesFromValuesOrFromTheElementPath)
{
    const PathElement named("svc", "Res", -1);
    EXPECT_EQ(named.service(), "svc");
    EXPECT_EQ(named.resource(), "Res");
    // At this level the third segment can be any text; it is not checked to be a uuid.
    const PathElement fromPath(Poco::URI("http://host/svc/res/anything?q=1"), -1);
    EXPECT_EQ(fromPath.service(), "svc");
    EXPECT_EQ(fromPath.resource(), "res");
    sfw_util_test::Framework_log_capture log;
    // Covers too few segments, too many and none. Each rejected path logs its message once, which
    // gives the total of 3.
    for (const std::string bad : {"/svc/res", "/a/b/c/d", "/"}) {
        EXPECT_THROW(PathElement(Poco::URI(bad), -1), Poco::InvalidArgumentException) << bad;
    }
    EXPECT_EQ(log.count("Failed to get Element infos from invalid path - needs to be in format: "
                        "<service>/<resource>/<uuid>"),
              3u);

    const ElementGeneric element("svc", "res", "n", uuidA, -1);
    EXPECT_EQ(element.getAttribute("name")->getName(), "name");
    EXPECT_EQ(element.getAttribute("name").get(), element.getAttributes().at("name").get());
    // An unknown name gives a null pointer and does not throw, so callers have to test the result.
    EXPECT_TRUE(element.getAttribute("colour").isNull());
}

TEST(XObjectBase, OrderIdsAndElementPaths)
{
    EXPECT_TRUE(object("a", uuidB) < object("b", uuidA));
    EXPECT_TRUE(object("a", uuidA) < object("a", uuidB));
    EXPECT_TRUE(object("a", uuidB) > object("a", uuidA));
    // Equality looks at the uuid alone, whereas the order looks at the name first. Objects named
    // "x" and "y" with the same uuid are equal.
    EXPECT_TRUE(object("x", uuidA) == object("y", uuidA));
    EXPECT_FALSE(object("x", uuidA) != object("y", uuidA));
    EXPECT_TRUE(object("x", uuidA) != object("x", uuidB));

    // Assignment: the assignee gives up its own id and holds the source's.
    const XObjectGeneric assigned = object("a", uuidA, XObjectBase::selectNextId());
    XObjectGeneric assignee = object("t", uuidB, XObjectBase::selectNextId());
    assignee = assigned;
    EXPECT_EQ(assignee.id(), assigned.id());
    EXPECT_EQ(assignee.getName(), "a");
    EXPECT_TRUE(assignee == assigned);
    EXPECT_TRUE(XObjectBase::isXObjectAttribute("uri"));
    EXPECT_FALSE(XObjectBase::isXObjectAttribute("Id"));
    EXPECT_FALSE(XObjectBase::isXObjectAttribute("description"));

    XObjectGeneric moved = object("m", uuidA, XObjectBase::selectNextId());
    const XObjectId id = moved.id();
    EXPECT_NE(id, -1);
    const XObjectGeneric target(std::move(moved));
    EXPECT_EQ(target.id(), id);
    EXPECT_EQ(moved.id(), -1);
    EXPECT_NE(XObjectBase::selectNextId(), id);

    // Move assignment: the id and the attributes move, the assignee's own id is given up.
    XObjectGeneric source = object("s", uuidA, XObjectBase::selectNextId());
    const XObjectId sourceId = source.id();
    XObjectGeneric moveAssignee = object("t", uuidB, XObjectBase::selectNextId());
    // Read before the assignment, since afterwards the object reports the id of the source.
    const XObjectId givenUp = moveAssignee.id();
    moveAssignee = std::move(source);
    EXPECT_EQ(moveAssignee.id(), sourceId);
    EXPECT_EQ(source.id(), -1);
    EXPECT_EQ(moveAssignee.getName(), "s");
    EXPECT_EQ(moveAssignee.getId(), uuidA);
    {
        // A capture of its own for this block. Building an object with the given-up id logs no
        // duplicate, which shows that the assignment released it.
        sfw_util_test::Framework_log_capture reuse;
        const XObjectGeneric reused(givenUp);
        EXPECT_EQ(reuse.count("Duplicate XObject ID"), 0u);
    }

    sfw_util_test::Framework_log_capture log;
    {
        // Both objects are alive together, so the second one logs the notice; its construction
        // still succeeds. The block ends their lives and frees 42, so the later object adds
        // nothing and the running count stays at 1.
        const XObjectGeneric first(42);
        const XObjectGeneric second(42);
        EXPECT_EQ(log.count("Notice: Duplicate XObject ID"), 1u);
    }
    const XObjectGeneric again(42);
    EXPECT_EQ(log.count("Notice: Duplicate XObject ID"), 1u);
}

// Threads take fresh ids, copy, assign, move and destroy their objects all
// at once: no id is handed to two threads (no duplicate is logged), and once
// all are gone every id they held is free again.
TEST(XObjectBase, IdsTakenCopiedAndGivenUpOnSeveralThreads)
{
    sfw_util_test::Framework_log_capture log;
    constexpr int threads = 4;
    // Sized before any thread starts, and each thread writes only to its own set, so the sets need
    // no lock.
    std::vector<std::set<XObjectId>> held(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        running.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                XObjectGeneric taken = object("a", uuidA, XObjectBase::selectNextId());
                held[t].insert(taken.id());
                XObjectGeneric copy(taken);
                XObjectGeneric assignee = object("b", uuidB, XObjectBase::selectNextId());
                // Recorded before the assignment that replaces it. From then on taken, copy and
                // assignee share one id, and sharing by copy must not be logged as a duplicate.
                held[t].insert(assignee.id());
                assignee = copy;
                XObjectGeneric moved(std::move(copy));
                moved = std::move(assignee);
            }
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    std::set<XObjectId> all;
    for (const auto& ids : held) {
        all.insert(ids.begin(), ids.end());
    }
    // Each pass takes two fresh ids, so 4 threads with 300 passes make 2400. A smaller set would
    // mean that an id was handed out twice.
    EXPECT_EQ(all.size(), size_t{threads * 600});
    EXPECT_EQ(log.count("Duplicate XObject ID"), 0u);
    for (const XObjectId id : all) {
        // Lives for one pass only and claims an id that was used before. If an object from the
        // threads still held it, a duplicate would be logged.
        const XObjectGeneric again(id);
    }
    EXPECT_EQ(log.count("Duplicate XObject ID"), 0u);
}

TEST(ValueSearch, AttributeValues)
{
    using Wexa::Command::AnyValueSearch;
    using Wexa::Command::AttributeValueSearch;
    const AttributeValueObjectGeneric reference(object("ref", uuidA));
    EXPECT_TRUE(AttributeValueSearch("owner", uuidA.toString()).match(reference));
    // A search on an attribute matches a reference by its uuid and not by its name. AnyValueSearch
    // also looks at the name and at other attributes of the referenced object, which is how "7"
    // finds its size.
    EXPECT_FALSE(AttributeValueSearch("owner", "ref").match(reference));
    EXPECT_TRUE(AnyValueSearch("ref").match(reference));
    EXPECT_TRUE(AnyValueSearch("7").match(reference));
    EXPECT_TRUE(AttributeValueSearch("tags", "b").match(AttributeValueStringArray({Text("a"), Text("b")})));
    EXPECT_TRUE(AttributeValueSearch("n", "1.5").match(AttributeValueNumber(1.5)));
    EXPECT_TRUE(AttributeValueSearch("n", "5").match(AttributeValueInteger(5)));
    // The percent sign is a wildcard, so the first four digits are enough to match the whole id.
    EXPECT_TRUE(AttributeValueSearch("id", "6ba7%").match(Id(uuidA)));
    EXPECT_TRUE(AnyValueSearch("ref").match(AttributeValueArray<AttributeValueObjectGeneric>({reference})));
}

TEST(Expansion, OfDataObjects)
{
    XObjectGeneric owner = object("owner", uuidA);
    XObjectGeneric item = object("item", uuidB);
    item.setValue<Attribute<AttributeValueObjectGeneric>>("owner", owner);
    // Level 0 leaves the nested owner in its short form. Level 1 renders it in full, which shows
    // in the presence of "size"; a property expansion does the same, but only for the property it
    // names.
    EXPECT_EQ(json(Wexa::Command::LevelExpansion("0").apply(item)->getObject("owner")),
              R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","name":"owner","uri":"/svc/res/6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
    EXPECT_TRUE(Wexa::Command::LevelExpansion("1").apply(item)->getObject("owner")->has("size"));
    EXPECT_TRUE(Wexa::Command::PropertyExpansion("owner").apply(item)->getObject("owner")->has("size"));
    EXPECT_FALSE(Wexa::Command::PropertyExpansion("other").apply(item)->getObject("owner")->has("size"));
}

TEST(MicroServiceInfo, FromJsonTable)
{
    sfw_util_test::Framework_log_capture log;
    // FromJson() returns a plain pointer that the caller must delete, so successful results go
    // into a unique_ptr. Input it cannot use gives a null pointer and no exception.
    const auto parse = [](const std::string& text) {
        return MicroServiceInfo::FromJson(Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>());
    };
    std::unique_ptr<MicroServiceInfo> minimal(parse(R"({"name":"n","description":"d","port":8080})"));
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->hasValue("id"));
    EXPECT_FALSE(minimal->hasValue("privileges"));
    EXPECT_TRUE(minimal->getVersions().empty());
    EXPECT_EQ(minimal->getAllPorts(), std::vector<uint32_t>{8080});
    // A list that was not supplied is treated in two ways: getVersions() returns an empty list,
    // getPrivileges() throws.
    try {
        minimal->getPrivileges();
        FAIL();
    } catch (const Poco::InvalidAccessException& e) {
        EXPECT_EQ(e.message(), "attribute privileges is not set");
    }
    // A port given as text is converted, and an empty privileges list leaves the attribute unset.
    // Numbers are turned into text in versions, so 2 becomes "2", but the numeric categories yield
    // an empty list.
    std::unique_ptr<MicroServiceInfo> lists(parse(
        R"({"name":"n","description":"d","port":"81","privileges":[],"serviceCategories":[1,2],"versions":["v",2]})"));
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->getPort(), 81u);
    EXPECT_FALSE(lists->hasValue("privileges"));
    EXPECT_TRUE(lists->getServiceCategories().empty());
    EXPECT_EQ(lists->getVersions(), (std::vector<std::string>{"v", "2"}));

    // The three inputs lack a port, have a null id, and have an id that is no uuid. An id may be
    // left out, but if present it must be valid.
    for (const std::string bad : {R"({"name":"n","description":"d"})", R"({"name":"n","description":"d","port":1,"id":null})",
                                  R"({"name":"n","description":"d","port":1,"id":"x"})"}) {
        EXPECT_EQ(parse(bad), nullptr) << bad;
    }
    EXPECT_EQ(log.count("Error: Invalid JSON object for MicroServiceInfo - "), 3u);
    EXPECT_EQ(MicroServiceInfo::FromJson(Poco::JSON::Object::Ptr()), nullptr);
}

TEST(MicroServiceInfo, ValuesSpecificationAndIds)
{
    EXPECT_NO_THROW(MicroServiceInfo(uuidA, Poco::URI(), "n", 1, "d"));
    EXPECT_THROW(MicroServiceInfo(uuidA, Poco::URI("/" + uuidB.toString()), "n", 1, "d"), Poco::DataException);
    MicroServiceInfo info(uuidA, Poco::URI("/" + uuidA.toString()), "svc", 8080, "desc");
    info.setVersions(AttributeValueStringArray(std::vector<std::string>{"1.0"}));
    const std::string specification = info.getSpecification();
    const auto parsed = Poco::JSON::Parser().parse(specification).extract<Poco::JSON::Object::Ptr>();
    // The three members are name, description and resources; port and versions are not part of the
    // specification.
    EXPECT_EQ(parsed->size(), 3u);
    EXPECT_EQ(parsed->getValue<std::string>("name"), "svc");
    EXPECT_EQ(parsed->getValue<std::string>("description"), "desc");
    EXPECT_EQ(parsed->getObject("resources")->size(), 0u);
    // The specification text does not follow later changes: once it has been read, a new
    // description leaves it as it was.
    info.setDescription("other");
    EXPECT_EQ(info.getSpecification(), specification);
    // Replaces the id and the uuid in the URI together, which keeps the two in agreement as the
    // constructor demands.
    info.updateServiceId(uuidB);
    EXPECT_EQ(info.getUriString(), "/" + uuidB.toString());
    EXPECT_EQ(info.getIdString(), uuidB.toString());

    const AttributeValueStringArray privileges(std::vector<std::string>{"read", "write"});
    const AttributeValueStringArray categories(std::vector<std::string>{"car"});
    const AttributeValueStringArray versions(std::vector<std::string>{"2.0", "2.1"});
    info.setPrivileges(privileges);
    info.setServiceCategories(categories);
    info.setVersions(versions);
    EXPECT_EQ(info.getPrivileges(), (std::vector<std::string>{"read", "write"}));
    EXPECT_EQ(info.getServiceCategories(), std::vector<std::string>{"car"});
    EXPECT_EQ(info.getVersions(), (std::vector<std::string>{"2.0", "2.1"}));
    EXPECT_TRUE(info.getResources().empty());

    // The cast selects the conversion from the service base instead of the copy constructor.
    // Versions, privileges and port must survive it.
    const MicroServiceInfo copy(static_cast<const ServiceBase&>(info));
    EXPECT_EQ(copy.getVersions(), info.getVersions());
    EXPECT_EQ(copy.getPrivileges(), info.getPrivileges());
    EXPECT_EQ(copy.getPort(), 8080u);
    const auto rendered = info.toJSON(0);
    EXPECT_EQ(rendered->getValue<int>("port"), 8080);
}

}  // namespace
