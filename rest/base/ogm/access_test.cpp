/*
 * Checks how a tree of objects, arrays, fields and scalar values is copied, searched and walked.
 * Most tests build a small tree with the helpers below and compare the results with literal
 * values. The copy tests place nodes on a counting allocator, which shows where each node came
 * from and whether all memory was returned. The visitor tests also capture the log, because an
 * exception thrown by a visitor is reported there and does not reach the caller.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/visit.h"
#include "counting_allocator.h"
#include "nx/testing/log_capture.h"

namespace ara::rest::ogm {
namespace {

Allocator* heap() { return GetDefaultAllocator(); }

// The extra arguments go to the constructor of T. With none, as in field<Object>("o"), the field
// holds an empty object, which differs from a field without a value.
template <typename T, typename... Args>
Pointer<Field> field(const std::string& name, Args&&... args)
{
    return MakePointer<Field>(heap(), name, MakePointer<T>(heap(), std::forward<Args>(args)...));
}

// Builds {"i": 1, "s": "x", "a": [true, 2.5], "o": {}}, so that each kind of value that Copy
// handles occurs at least once, nested ones included.
Pointer<Object> sample()
{
    Pointer<Object> object = MakePointer<Object>(heap());
    object->Append(field<Int>("i", 1));
    object->Append(field<String>("s", "x"));
    object->Append(MakePointer<Field>(
        heap(), "a", MakePointer<Array>(heap(), MakePointer<Bool>(heap(), true), MakePointer<Real>(heap(), 2.5L))));
    object->Append(field<Object>("o"));
    return object;
}

// Walks twice because a field is a node but not a value, so neither visitor alone would see the
// whole tree. The root is covered by the second walk.
void expect_all_from(const Node& node, const testing::Counting_allocator& allocator)
{
    VisitAll(node, [&](const Field& f) { EXPECT_TRUE(allocator.owns(&f)) << f.GetName(); });
    VisitAll(node, [&](const Value& v) { EXPECT_TRUE(allocator.owns(&v)) << v.GetType(); });
}

TEST(OgmCopy, DeepCopyOntoAnAllocator)
{
    testing::Counting_allocator counting;
    Pointer<Object> source = sample();
    {
        Pointer<Object> copy = Copy(*source, &counting);
        EXPECT_EQ(*copy, *source);
        // The copy is a new root, and its fields must point to it and not to the source object.
        EXPECT_FALSE(copy->HasParent());
        EXPECT_EQ(copy->GetAllocator(), GetDefaultAllocator());
        expect_all_from(*copy, counting);
        for (const auto& f : *copy) {
            EXPECT_EQ(f->GetParent(), copy.get());
        }
        // Independent both ways.
        Get<Int>(*copy, "i").SetValue(7);
        EXPECT_EQ(Get<Int>(*source, "i").GetValue(), 1);
        Get<String>(*source, "s").SetValue("y");
        EXPECT_EQ(Get<String>(*copy, "s").GetValue(), "x");
    }
    // The copy was destroyed at the end of the block above, so a node that was not given back
    // would show up here.
    EXPECT_EQ(counting.outstanding(), 0U);
    EXPECT_EQ(counting.mismatches(), 0U);
}

TEST(OgmCopy, KeepsDuplicatesEmptySlotsAndFieldsWithoutValue)
{
    // Four slots: two fields with the same name, an empty slot and a field that has no value. Each
    // must keep its position in the copy.
    Object source;
    source.Append(field<Int>("d", 1));
    source.Append(field<Int>("d", 2));
    source.Append(Pointer<Field>());
    source.Append(MakePointer<Field>(heap(), "none"));
    Pointer<Object> copy = Copy(source, heap());
    ASSERT_EQ(copy->GetSize(), 4U);
    // Read by index, since a lookup by name would stop at the first "d", whose value is 1.
    EXPECT_EQ(static_cast<const Int*>(copy->GetField(1).GetValue())->GetValue(), 2);
    // The iterator yields the owning pointer, which can be tested for being empty.
    EXPECT_FALSE(*(copy->begin() + 2));
    EXPECT_EQ(copy->GetField(3).GetValue(), nullptr);

    Pointer<Field> bare = Copy(Field("none"), heap());
    EXPECT_EQ(bare->GetName(), "none");
    EXPECT_EQ(bare->GetValue(), nullptr);

    testing::Counting_allocator counting;
    Pointer<String> text = Copy(String("t"), &counting);
    EXPECT_EQ(text->GetValue(), "t");
    EXPECT_TRUE(counting.owns(text.get()));
    EXPECT_EQ(Copy(Int(-3), heap())->GetValue(), -3);
    EXPECT_EQ(Copy(Real(0.25L), heap())->GetValue(), 0.25L);
    EXPECT_TRUE(Copy(Bool(true), heap())->GetValue());
}

// A value of no known kind: the bare node's kind code 0.
class Bare : public Value {
public:
    using Value::Value;
    std::uint64_t GetHash() const override { return 0; }
};

// Copying ends in the default case of the switch over kinds and gives an empty pointer, not an
// exception.
TEST(OgmCopy, ABareNodeCopiesToNothing)
{
    const Bare bare(heap());
    EXPECT_EQ(bare.GetType(), kNode);
    EXPECT_EQ(bare.GetAllocator(), heap());
    EXPECT_FALSE(Copy<Value>(bare, heap()));
}

TEST(OgmGet, FirstFieldOfTheWantedKindAtTheTopOnly)
{
    Object object;
    object.Append(field<Int>("k", 1));
    object.Append(field<String>("k", "second"));
    Pointer<Object> inner = MakePointer<Object>(heap());
    inner->Append(field<Int>("deep", 3));
    object.Append(MakePointer<Field>(heap(), "inner", std::move(inner)));

    // The name alone does not decide: the Int called "k" comes first but is passed over, because a
    // String is wanted.
    EXPECT_EQ(Get<String>(object, "k").GetValue(), "second");
    EXPECT_EQ(Get<Int>(object, "k").GetValue(), 1);
    // "deep" exists only inside "inner", so the lookup must fail for it just as for a name that is
    // nowhere. The exact message matters here, hence the try block.
    for (const char* name : {"missing", "deep"}) {
        try {
            Get<Int>(object, name);
            ADD_FAILURE() << name;
        } catch (const DataModelException& e) {
            EXPECT_EQ(e.what(), "Field '" + std::string(name) + "' does not exist");
        }
    }
    // A field of another kind, and a value that is not an object, raise the same exception type as
    // a missing field.
    EXPECT_THROW(Get<Int>(object, "inner"), DataModelException);
    EXPECT_THROW(Get<String>(static_cast<const Value&>(Int(1)), "k"), DataModelException);
    EXPECT_EQ(Get<Int>(static_cast<const Value&>(object), "k").GetValue(), 1);
}

TEST(OgmGet, SetValueStoresOnlyAChange)
{
    Pointer<Object> object = MakePointer<Object>(heap());
    object->Append(field<Int>("n", 5));
    object->Append(field<String>("s", "a"));
    // The result tells whether something was stored: 5 over 5 gives false, 6 over 5 gives true.
    EXPECT_FALSE(SetValue<Int>(object, "n", 5L));
    EXPECT_TRUE(SetValue<Int>(object, "n", 6L));
    EXPECT_EQ(Get<Int>(*object, "n").GetValue(), 6);
    EXPECT_TRUE(SetValue<String>(object, "s", std::string("b")));
    // A field of another kind is neither replaced nor joined by a new one, which the unchanged
    // size of 2 confirms.
    EXPECT_THROW(SetValue<Int>(object, "s", 1L), DataModelException);
    EXPECT_EQ(object->GetSize(), 2U);
}

TEST(OgmVisit, CallsOnlyTheMatchingKindAndLogsAThrowingVisitor)
{
    nx::testing::Log_capture capture;
    Int number(3);
    int calls = 0;
    Visit(static_cast<Value&>(number), [&](String&) { ++calls; });
    EXPECT_EQ(calls, 0);
    // Adding the value, not 1, proves in one number that the visitor ran once and received the 3.
    Visit(static_cast<Value&>(number), [&](Int& i) { calls += static_cast<int>(i.GetValue()); });
    EXPECT_EQ(calls, 3);

    Visit(static_cast<const Value&>(number), [](const Int&) { throw std::runtime_error("boom"); });
    EXPECT_EQ(capture.count_in("RS", ara::log::LogLevel::kError, "Failed to call Visit. Visitor throws, details: boom"),
              1U);
}

TEST(OgmVisit, VisitAllIsPreOrderAndStopsAtAThrow)
{
    // The tree is ["first", {"s": "second"}, empty slot, ["third"]].
    Array array;
    array.Append(MakePointer<String>(heap(), "first"));
    Pointer<Object> object = MakePointer<Object>(heap());
    object->Append(field<String>("s", "second"));
    array.Append(std::move(object));
    array.Append(Pointer<Value>());
    array.Append(MakePointer<Array>(heap(), MakePointer<String>(heap(), "third")));

    std::vector<std::string> seen;
    VisitAll(array, [&](const String& s) { seen.push_back(s.GetValue()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));

    std::vector<NodeType> kinds;
    VisitAll(array, [&](const Node& n) { kinds.push_back(n.GetType()); });
    // Each parent comes before its children, and a field before its value. The empty slot adds no
    // entry.
    EXPECT_EQ(kinds, (std::vector<NodeType>{kArray, kString, kObject, kField, kString, kArray, kString}));

    nx::testing::Log_capture capture;
    seen.clear();
    VisitAll(array, [&](const String& s) {
        seen.push_back(s.GetValue());
        if (seen.size() == 2) {
            throw std::runtime_error("stop");
        }
    });
    // The throw at the second string ends the whole walk, so "third" is not reached.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(
        capture.count_in("RS", ara::log::LogLevel::kError, "Failed to call VisitAll. Visitor throws, details: stop"),
        1U);
}

// A visitor of fields on an object, or of one value class on an array, is
// called for each child that fits; answering true ends the walk, a throw
// skips to the next child.
TEST(OgmVisit, ChildrenOfAContainer)
{
    Object object;
    object.Append(field<Int>("a", 1));
    object.Append(field<String>("b", "x"));
    std::vector<std::string> names;
    Visit(object, [&](const Field& f) { names.push_back(f.GetName()); });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    Array array;
    // Objects with n from 0 to 3 alternate with strings, which the Object visitors below must pass
    // over.
    for (int i = 0; i < 4; ++i) {
        Pointer<Object> element = MakePointer<Object>(heap());
        element->Append(field<Int>("n", i));
        array.Append(std::move(element));
        array.Append(MakePointer<String>(heap(), "between"));
    }
    std::vector<long> seen;
    Visit(array, [&](const Object& o) {
        seen.push_back(Get<Int>(o, "n").GetValue());
        // Becomes true at n = 2, so the object with n = 3 is not visited.
        return seen.size() == 3;
    });
    EXPECT_EQ(seen, (std::vector<long>{0, 1, 2}));

    nx::testing::Log_capture capture;
    seen.clear();
    Visit(array, [&](const Object& o) {
        const long n = Get<Int>(o, "n").GetValue();
        if (n == 1) {
            throw std::runtime_error("one");
        }
        seen.push_back(n);
    });
    // Only the child that threw is missing; unlike in VisitAll, the walk went on to 2 and 3.
    EXPECT_EQ(seen, (std::vector<long>{0, 2, 3}));
    EXPECT_EQ(capture.count_in("RS", ara::log::LogLevel::kError, "Failed to call Visit. Visitor throws, details: one"),
              1U);

    // The container itself when the visitor takes it.
    int arrays = 0;
    Visit(array, [&](const Array&) { ++arrays; });
    EXPECT_EQ(arrays, 1);
}

TEST(OgmVisit, SeveralVisitorsTheBestFitIsCalled)
{
    Array array;
    array.Append(MakePointer<Int>(heap(), 5));
    array.Append(MakePointer<Bool>(heap(), true));
    array.Append(MakePointer<String>(heap(), "s"));
    std::string seen;
    VisitAll(
        array, [&](const Int& i) { seen += "i" + std::to_string(i.GetValue()); },
        [&](const Value& v) { seen += "v" + std::to_string(v.GetType()); });
    // The array itself (kind 3), the Bool (7) and the String (6) fit only the Value visitor. The
    // Int fits both and goes to the more specific one, giving "i5" and not a "v" entry.
    EXPECT_EQ(seen, "v3i5v7v6");
    seen.clear();
    // The first visitor listed does not fit the Int in front, so the second one is called.
    Visit(static_cast<Value&>(*array.begin()->get()), [&](Bool&) { seen += "b"; }, [&](Int&) { seen += "i"; });
    EXPECT_EQ(seen, "i");
}

TEST(OgmGet, SetOfAScalarStoresOnlyAChange)
{
    String text("a");
    // An equal value counts as no change, and the stored text stays as it is.
    EXPECT_FALSE(Set(text, std::string("a")));
    EXPECT_TRUE(Set(text, std::string("b")));
    EXPECT_EQ(text.GetValue(), "b");
    Int number(1);
    EXPECT_TRUE(Set(number, 2L));
    EXPECT_EQ(number.GetValue(), 2);
}

} // namespace
} // namespace ara::rest::ogm
