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

template <typename T, typename... Args>
Pointer<Field> field(const std::string& name, Args&&... args)
{
    return MakePointer<Field>(heap(), name, MakePointer<T>(heap(), std::forward<Args>(args)...));
}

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
    EXPECT_EQ(counting.outstanding(), 0U);
    EXPECT_EQ(counting.mismatches(), 0U);
}

TEST(OgmCopy, KeepsDuplicatesEmptySlotsAndFieldsWithoutValue)
{
    Object source;
    source.Append(field<Int>("d", 1));
    source.Append(field<Int>("d", 2));
    source.Append(Pointer<Field>());
    source.Append(MakePointer<Field>(heap(), "none"));
    Pointer<Object> copy = Copy(source, heap());
    ASSERT_EQ(copy->GetSize(), 4U);
    EXPECT_EQ(static_cast<const Int*>(copy->GetField(1).GetValue())->GetValue(), 2);
    EXPECT_FALSE(*(copy->begin() + 2));
    EXPECT_EQ(copy->GetField(3).GetValue(), nullptr);

    Pointer<Field> bare = Copy(Field("none"), heap());
    EXPECT_EQ(bare->GetName(), "none");
    EXPECT_EQ(bare->GetValue(), nullptr);
}

TEST(OgmGet, FirstFieldOfTheWantedKindAtTheTopOnly)
{
    Object object;
    object.Append(field<Int>("k", 1));
    object.Append(field<String>("k", "second"));
    Pointer<Object> inner = MakePointer<Object>(heap());
    inner->Append(field<Int>("deep", 3));
    object.Append(MakePointer<Field>(heap(), "inner", std::move(inner)));

    EXPECT_EQ(Get<String>(object, "k").GetValue(), "second");
    EXPECT_EQ(Get<Int>(object, "k").GetValue(), 1);
    for (const char* name : {"missing", "deep"}) {
        try {
            Get<Int>(object, name);
            ADD_FAILURE() << name;
        } catch (const DataModelException& e) {
            EXPECT_EQ(e.what(), "Field '" + std::string(name) + "' does not exist");
        }
    }
    EXPECT_THROW(Get<Int>(object, "inner"), DataModelException);
    EXPECT_THROW(Get<String>(static_cast<const Value&>(Int(1)), "k"), DataModelException);
    EXPECT_EQ(Get<Int>(static_cast<const Value&>(object), "k").GetValue(), 1);
}

TEST(OgmGet, SetValueStoresOnlyAChange)
{
    Pointer<Object> object = MakePointer<Object>(heap());
    object->Append(field<Int>("n", 5));
    object->Append(field<String>("s", "a"));
    EXPECT_FALSE(SetValue<Int>(object, "n", 5L));
    EXPECT_TRUE(SetValue<Int>(object, "n", 6L));
    EXPECT_EQ(Get<Int>(*object, "n").GetValue(), 6);
    EXPECT_TRUE(SetValue<String>(object, "s", std::string("b")));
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
    Visit(static_cast<Value&>(number), [&](Int& i) { calls += static_cast<int>(i.GetValue()); });
    EXPECT_EQ(calls, 3);

    Visit(static_cast<const Value&>(number), [](const Int&) { throw std::runtime_error("boom"); });
    EXPECT_EQ(capture.count_in("RS", ara::log::LogLevel::kError, "Failed to call Visit. Visitor throws, details: boom"),
              1U);
}

TEST(OgmVisit, VisitAllIsPreOrderAndStopsAtAThrow)
{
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
    EXPECT_EQ(kinds, (std::vector<NodeType>{kArray, kString, kObject, kField, kString, kArray, kString}));

    nx::testing::Log_capture capture;
    seen.clear();
    VisitAll(array, [&](const String& s) {
        seen.push_back(s.GetValue());
        if (seen.size() == 2) {
            throw std::runtime_error("stop");
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(
        capture.count_in("RS", ara::log::LogLevel::kError, "Failed to call VisitAll. Visitor throws, details: stop"),
        1U);
}

} // namespace
} // namespace ara::rest::ogm
