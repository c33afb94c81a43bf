/*
 * Exercises the graph's scalars, fields, objects and arrays through their public calls: hashes,
 * comparisons, moves of nodes between owners, and use from several threads. The small builders at
 * the top make nodes on the default allocator, and the tests then look at both the contents and
 * the parent links. Raw pointers taken before a move serve as identities, so that a test can tell
 * the same node from an equal one. The threaded tests join their workers before they check a final
 * state.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/event/message_factory.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/visit.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "counting_allocator.h"

namespace ara::rest::ogm {
namespace {

Allocator* heap() { return GetDefaultAllocator(); }

// The value node is moved into the field, so the one pointer returned owns both.
Pointer<Field> int_field(const std::string& name, long value)
{
    return MakePointer<Field>(heap(), name, MakePointer<Int>(heap(), value));
}

// Flattens an array to plain numbers, so that content and order compare in one step. An empty slot
// reads as -999, which keeps it apart from a stored 0. The cast is unchecked: the array must hold
// nothing but Int nodes and empty slots.
std::vector<long> ints(const Array& array)
{
    std::vector<long> out;
    for (const auto& value : array) {
        out.push_back(value ? static_cast<const Int&>(*value).GetValue() : -999);
    }
    return out;
}

// Appends in list order, so {1, 2} puts 1 in slot 0 and 2 in slot 1; an empty list gives an empty
// array.
Pointer<Array> int_array(std::initializer_list<long> values)
{
    Pointer<Array> array = MakePointer<Array>(heap());
    for (long v : values) {
        array->Append(MakePointer<Int>(heap(), v));
    }
    return array;
}

TEST(OgmValues, KindsHashesAndNoParent)
{
    // The two lists run in parallel: entry i here must be of the kind at entry i of the next one.
    // The hash checks after the loop count on these positions too.
    Pointer<Value> values[] = {MakePointer<Int>(heap(), -1), MakePointer<Real>(heap(), 1.5L),
                               MakePointer<Bool>(heap(), true), MakePointer<String>(heap(), "x"),
                               MakePointer<Object>(heap()), MakePointer<Array>(heap())};
    const NodeType kinds[] = {kInt, kReal, kBool, kString, kObject, kArray};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(values[i]->GetType(), kinds[i]);
        EXPECT_FALSE(values[i]->HasParent());
        EXPECT_EQ(values[i]->GetParent(), nullptr);
        EXPECT_EQ(values[i]->GetAllocator(), GetDefaultAllocator());
    }
    // An Int's hash is its value converted to 64 unsigned bits, so -1 wraps round to all ones.
    EXPECT_EQ(values[0]->GetHash(), 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(values[2]->GetHash(), 1U);
    EXPECT_EQ(Bool(false).GetHash(), 0U);
    EXPECT_EQ(values[3]->GetHash(), std::hash<std::string>{}("x"));
    // With no children to fold in, a container's hash is the bare start value, so an empty object
    // and an empty array agree.
    EXPECT_EQ(values[4]->GetHash(), 0x100000001b3ULL);
    EXPECT_EQ(values[5]->GetHash(), 0x100000001b3ULL);
}

TEST(OgmValues, HashOfAContainerFoldsItsChildrenInOrder)
{
    // {"a": 1}: start at the FNV prime, fold the field's hash byte by byte
    // with the offset basis as the factor.
    auto mix = [](std::uint64_t h, std::uint64_t n) {
        // Eight rounds, lowest byte first. For n = 1 the first round folds in 1 and the other
        // seven fold in 0, but those still multiply, so leading zero bytes count.
        for (int i = 0; i < 8; ++i) {
            h = (h ^ ((n >> (8 * i)) & 0xff)) * 0xcbf29ce484222325ULL;
        }
        return h;
    };
    Object object(int_field("a", 1));
    // A field starts from the hash of its name and folds in the hash of its value, which for Int 1
    // is 1.
    const std::uint64_t field = mix(std::hash<std::string>{}("a"), 1);
    EXPECT_EQ(object.GetField(0).GetHash(), field);
    EXPECT_EQ(object.GetHash(), mix(0x100000001b3ULL, field));
    // The hash of 2 is folded into the result for 1, which makes the order of the values part of
    // the hash.
    EXPECT_EQ(int_array({1, 2})->GetHash(), mix(mix(0x100000001b3ULL, 1), 2));
}

TEST(OgmValues, ComparisonsFollowTheValueKind)
{
    // Strings order by character code, not as in a dictionary: 'B' is 66 and 'a' is 97, so the
    // capital comes first.
    EXPECT_LT(String("B"), String("a"));
    EXPECT_LT(Int(-2), Int(1));
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    Real a(nan), b(nan);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    // NaN is unordered, so all four must be false. An operator <= written as !(a > b) would give
    // true here.
    EXPECT_FALSE(a < b || a <= b || a > b || a >= b);
    // The two zeros differ in their sign bit but are equal as numbers, so a comparison of bytes
    // would fail here.
    EXPECT_TRUE(Real(0.0L) == Real(-0.0L));
    EXPECT_TRUE(Bool(true) != Bool(false));

    // Int and String order by their values, every operator alike.
    struct Row {
        long a, b;
        const char *s, *t;
        bool lt, gt, eq;
    };
    // One row each for less, greater and equal. The results expected of <= and >= follow from the
    // flags: the row 3, 3 has only eq set, and both must be true.
    for (const Row& r : {Row{1, 2, "a", "b", true, false, false}, Row{2, 1, "b", "a", false, true, false},
                         Row{3, 3, "c", "c", false, false, true}}) {
        EXPECT_EQ(Int(r.a) != Int(r.b), !r.eq);
        EXPECT_EQ(Int(r.a) > Int(r.b), r.gt);
        EXPECT_EQ(Int(r.a) <= Int(r.b), r.lt || r.eq);
        EXPECT_EQ(Int(r.a) >= Int(r.b), r.gt || r.eq);
        EXPECT_EQ(String(r.s) != String(r.t), !r.eq);
        EXPECT_EQ(String(r.s) > String(r.t), r.gt);
        EXPECT_EQ(String(r.s) <= String(r.t), r.lt || r.eq);
        EXPECT_EQ(String(r.s) >= String(r.t), r.gt || r.eq);
    }
}

TEST(OgmValues, RealKeepsFullPrecisionAndStringHandsOutACopy)
{
    // The next long double above 1; with a 64-bit mantissa that is 1 + 2^-63. Where long double is
    // wider than double, a node that stored a double would round it back to 1.
    const long double fine = 1.0L + std::ldexp(1.0L, -(LDBL_MANT_DIG - 1));
    ASSERT_NE(fine, 1.0L);
    Real real(0.0L);
    real.SetValue(fine);
    EXPECT_EQ(real.GetValue(), fine);

    String text("abc");
    std::string copy = text.GetValue();
    // A write to the returned string must not reach the node.
    copy[0] = 'X';
    EXPECT_EQ(text.GetValue(), "abc");
}

TEST(OgmValues, NodesGoBackToTheAllocatorThatMadeThem)
{
    testing::Counting_allocator counting;
    {
        // The allocator is given twice: the first places the node itself, the second is an
        // argument of the node's constructor.
        Pointer<Value> value = MakePointer<String>(&counting, &counting, "text");
        EXPECT_TRUE(counting.owns(value.get()));
        // One allocation only, since String ignores the allocator passed to its constructor and
        // keeps its characters elsewhere.
        EXPECT_EQ(counting.allocations(), 1U);
        Pointer<Object> object = MakePointer<Object>(&counting, &counting);
        // Four blocks are out after this: the string, the object, the field and the object's list
        // of fields.
        object->Append(MakePointer<Field>(&counting, "f", std::move(value)));
        // The node itself and, once a field is in, its list.
        EXPECT_EQ(counting.outstanding(), 4U);
        // The object is now destroyed through a pointer to its base, and that must still free the
        // whole tree through the counting allocator.
        Pointer<Value> as_base = std::move(object);
    }
    EXPECT_EQ(counting.outstanding(), 0U);
    EXPECT_EQ(counting.mismatches(), 0U);
}

TEST(OgmObject, InsertRefusesAPresentNameAndLeavesTheFieldWithTheCaller)
{
    Object object(int_field("id", 1));
    Pointer<Field> second = int_field("id", 2);
    // std::move is only a cast, and Insert takes the pointer by rvalue reference. A refusal moves
    // nothing out of it, so second still owns its field.
    EXPECT_FALSE(object.Insert(std::move(second)));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->HasParent());
    EXPECT_EQ(object.GetSize(), 1U);

    // The raw pointer outlives the handover and identifies the node afterwards. Renaming the field
    // to a free name is enough for the next Insert to take it.
    Field* other = second.get();
    other->SetName("other");
    EXPECT_TRUE(object.Insert(std::move(second)));
    EXPECT_EQ(&object.GetField(1), other);
    EXPECT_EQ(other->GetParent(), &object);
}

TEST(OgmObject, AppendKeepsDuplicatesAndFindSeesTheFirst)
{
    Object object;
    object.Append(int_field("a", 1));
    object.Append(int_field("a", 2));
    EXPECT_EQ(object.GetSize(), 2U);
    // Append accepts a name that is already present, where Insert refuses it. The search runs from
    // the front, so it stops at the field holding 1.
    auto found = object.Find("a");
    ASSERT_NE(found, object.end());
    EXPECT_EQ(static_cast<const Int*>((*found)->GetValue())->GetValue(), 1);
    EXPECT_TRUE(object.HasField("a"));
    // Names are compared exactly, case included.
    EXPECT_FALSE(object.HasField("A"));
    // Two fields have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_THROW(object.GetField(2), std::out_of_range);
    const Object& read_only = object;
    EXPECT_EQ(read_only.GetField(0).GetName(), "a");
    EXPECT_THROW(read_only.GetField(2), std::out_of_range);
}

TEST(OgmObject, ReplaceAndReleaseMoveNodesInAndOut)
{
    Object object(int_field("a", 1), int_field("b", 2), int_field("c", 3));
    Field* middle = &object.GetField(1);
    Pointer<Field> replacement = int_field("x", 9);
    Field* placed = replacement.get();
    // The new field takes the slot of the old one, so the names now run a, x, c and the size stays
    // 3.
    Pointer<Field> old = object.Replace(object.begin() + 1, std::move(replacement));
    EXPECT_EQ(old.get(), middle);
    EXPECT_FALSE(old->HasParent());
    EXPECT_EQ(&object.GetField(1), placed);
    EXPECT_EQ(placed->GetParent(), &object);

    // Releasing the front field shifts the others down, and the returned iterator points at the
    // one that followed it, x.
    auto [next, first] = object.Release(object.begin());
    EXPECT_EQ(first->GetName(), "a");
    EXPECT_FALSE(first->HasParent());
    EXPECT_EQ((*next)->GetName(), "x");
    EXPECT_EQ(object.GetSize(), 2U);

    Pointer<Field> kept = int_field("y", 0);
    // There is no slot at end(), so the call returns null before it touches its argument, and kept
    // still owns the field.
    EXPECT_FALSE(object.Replace(object.end(), std::move(kept)));
    EXPECT_TRUE(kept);
    auto [at_end, nothing] = object.Release(object.end());
    EXPECT_EQ(at_end, object.end());
    EXPECT_FALSE(nothing);
    EXPECT_EQ(object.GetSize(), 2U);
}

TEST(OgmObject, RemoveOfRanges)
{
    Object object(int_field("a", 1), int_field("b", 2));
    // An empty range removes nothing and gives back its own position.
    auto same = object.Remove(IteratorRange<Object::const_iterator>(object.begin(), object.begin()));
    EXPECT_EQ(same, object.begin());
    EXPECT_EQ(object.GetSize(), 2U);
    // Remove accepts end() and does nothing, although the vector's own erase requires a position
    // that holds an element.
    EXPECT_EQ(object.Remove(object.end()), object.end());
    auto after = object.Remove(IteratorRange<Object::const_iterator>(object.begin(), object.end()));
    EXPECT_EQ(after, object.end());
    EXPECT_TRUE(object.IsEmpty());
}

TEST(OgmArray, InsertReverseResize)
{
    struct Case {
        long value;
        int position;  // index, -1 for end()
        std::vector<long> expected;
    };
    // Insert places the value before the given position: from {1, 2}, a 5 at index 1 gives {1, 5,
    // 2}, and end() works as an append.
    for (const Case& c : {Case{0, 0, {0, 1, 2}}, Case{5, 1, {1, 5, 2}}, Case{3, -1, {1, 2, 3}}}) {
        Pointer<Array> array = int_array({1, 2});
        auto at = c.position < 0 ? array->end() : array->begin() + c.position;
        array->Insert(at, MakePointer<Int>(heap(), c.value));
        EXPECT_EQ(ints(*array), c.expected);
        // The values that were there before must keep their parent as well, not just the new one.
        for (const auto& value : *array) {
            EXPECT_EQ(value->GetParent(), array.get());
        }
    }
    Pointer<Array> array = int_array({1, 2, 3});
    array->Reverse();
    EXPECT_EQ(ints(*array), (std::vector<long>{3, 2, 1}));
    // Shrinking drops values from the back. Growing adds empty slots rather than nodes, which ints
    // shows as -999.
    array->Resize(1);
    EXPECT_EQ(ints(*array), (std::vector<long>{3}));
    array->Resize(3);
    EXPECT_EQ(ints(*array), (std::vector<long>{3, -999, -999}));
    // Index 1 is in range but its slot is empty; there is no node to refer to, so the call throws.
    EXPECT_THROW(array->GetValue(1), DataModelException);
}

TEST(OgmArray, RemoveReleaseAndReplaceKeepTheOrderAndMoveParents)
{
    Pointer<Array> array = int_array({1, 2, 3, 4});
    // Index 1 holds the 2. The returned iterator points at what followed it, the 3.
    auto next = array->Remove(array->begin() + 1);
    EXPECT_EQ(ints(*array), (std::vector<long>{1, 3, 4}));
    ASSERT_NE(next, array->end());
    EXPECT_EQ(static_cast<const Int&>(**next).GetValue(), 3);
    EXPECT_EQ(array->Remove(array->end()), array->end());

    Value* middle = &array->GetValue(1);
    Pointer<Value> replacement = MakePointer<Int>(heap(), 9);
    Value* placed = replacement.get();
    // The 3 comes out and the 9 goes in at the same index, so the neighbours 1 and 4 do not move.
    Pointer<Value> old = array->Replace(array->begin() + 1, std::move(replacement));
    EXPECT_EQ(old.get(), middle);
    EXPECT_FALSE(old->HasParent());
    EXPECT_EQ(placed->GetParent(), array.get());
    EXPECT_EQ(ints(*array), (std::vector<long>{1, 9, 4}));

    // Release erases the slot as well as handing over the node: {1, 9, 4} becomes {9, 4}, and the
    // iterator is at the 9, the new front.
    auto [after, first] = array->Release(array->begin());
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->HasParent());
    EXPECT_EQ(static_cast<const Int&>(*first).GetValue(), 1);
    EXPECT_EQ(after, array->begin());
    EXPECT_EQ(ints(*array), (std::vector<long>{9, 4}));

    // A released node moves to another container and takes it as parent.
    Pointer<Array> other = int_array({});
    other->Append(std::move(first));
    EXPECT_EQ(other->GetValue(0).GetParent(), other.get());

    Pointer<Value> kept = MakePointer<Int>(heap(), 0);
    EXPECT_FALSE(array->Replace(array->end(), std::move(kept)));
    EXPECT_TRUE(kept);
    auto [at_end, nothing] = array->Release(array->end());
    EXPECT_EQ(at_end, array->end());
    EXPECT_FALSE(nothing);
    EXPECT_EQ(ints(*array), (std::vector<long>{9, 4}));

    auto rest = array->Remove(IteratorRange<Array::const_iterator>(array->begin(), array->end()));
    EXPECT_EQ(rest, array->end());
    EXPECT_TRUE(array->IsEmpty());
    // The other array still holds the released 1 while this one is empty, so the two differ.
    EXPECT_TRUE(*array != *other);
}

TEST(OgmField, ValueCanBeClearedAndHandedBack)
{
    Pointer<Field> field = int_field("a", 1);
    // Kept to show that ReplaceValue hands back this very node and not a copy.
    Value* value = field->GetValue();
    // A field that is a plain local variable becomes the parent of its value just as one made by
    // MakePointer does.
    Field placed(heap(), "p", MakePointer<Int>(heap(), 2));
    EXPECT_EQ(placed.GetName(), "p");
    EXPECT_EQ(placed.GetValue()->GetParent(), &placed);
    EXPECT_EQ(value->GetParent(), field.get());
    Pointer<Value> old = field->ReplaceValue(MakePointer<String>(heap(), "s"));
    EXPECT_EQ(old.get(), value);
    EXPECT_FALSE(old->HasParent());
    // A null value is allowed: the field lets go of the String and from then on has no value.
    field->SetValue(Pointer<Value>());
    EXPECT_EQ(field->GetValue(), nullptr);
    // With no value before, there is nothing to hand back, so the result is null.
    EXPECT_FALSE(field->ReplaceValue(Pointer<Value>()));
}

// A node made of C text takes the text up to its first NUL, wherever the
// text lies (a literal, an array holding a shorter one, a pointer), and a
// null text is refused as std::string refuses it.
TEST(OgmField, NodesOfCTextTakeItToItsEnd)
{
    // The array has 16 characters but its text ends after two; the 14 zeros behind it must not get
    // into the name.
    char buffer[16] = "ab";
    const char* pointer = "pointed";
    const char* none = nullptr;
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {{"message", "message"}, {buffer, "ab"}, {pointer, "pointed"}, {"", ""}};
    for (const auto& c : cases) {
        // Name and value are made from the same text, so each row checks both kinds of node.
        auto field = MakePointer<Field>(heap(), c.text, MakePointer<String>(heap(), c.text));
        EXPECT_EQ(field->GetName(), c.expected);
        EXPECT_EQ(static_cast<const String*>(field->GetValue())->GetValue(), c.expected);
        EXPECT_EQ(field->GetValue()->GetParent(), field.get());
    }
    // The table stores its texts as const char*, so a literal passed directly, whose type is an
    // array, needs a check of its own.
    auto literal = MakePointer<Field>(heap(), "n", MakePointer<String>(heap(), "hello"));
    EXPECT_EQ(literal->GetName(), "n");
    EXPECT_EQ(static_cast<const String*>(literal->GetValue())->GetValue(), "hello");
    EXPECT_THROW(MakePointer<Field>(heap(), none, MakePointer<Int>(heap(), 1)), std::logic_error);
    EXPECT_THROW(MakePointer<String>(heap(), none), std::logic_error);
}

// Equality compares names, kinds, values and order; the hash alone would
// take Int 1 for Bool true and {} for [].
TEST(OgmEquality, KindsAndValuesCount)
{
    Field one("x", MakePointer<Int>(heap(), 1));
    Field yes("x", MakePointer<Bool>(heap(), true));
    EXPECT_EQ(one.GetHash(), yes.GetHash());
    EXPECT_NE(one, yes);

    Field empty_object("x", MakePointer<Object>(heap()));
    Field empty_array("x", MakePointer<Array>(heap()));
    EXPECT_EQ(empty_object.GetHash(), empty_array.GetHash());
    EXPECT_NE(empty_object, empty_array);
    // A field without a value differs from one that has a value, and two without one are equal if
    // their names are.
    EXPECT_NE(Field("x"), one);
    EXPECT_EQ(Field("x"), Field("x"));

    Object ab(int_field("a", 1), int_field("b", 2));
    Object ba(int_field("b", 2), int_field("a", 1));
    Object ab_again(int_field("a", 1), int_field("b", 2));
    // The same fields in another order: objects compare as sequences, not as sets of names.
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab, ab_again);
    // The same object stands on both sides here, so both operands share one mutex.
    EXPECT_EQ(ab, ab);

    Object nested(MakePointer<Field>(heap(), "o", MakePointer<Object>(heap(), int_field("a", 1))));
    Object nested_other(MakePointer<Field>(heap(), "o", MakePointer<Object>(heap(), int_field("a", 2))));
    EXPECT_NE(nested, nested_other);
    // Goes down from the root's field to the inner object and on to its Int, and changes the 2 to
    // 1 in place. Equality at the root must follow a change at the leaf.
    static_cast<Int&>(*static_cast<Object&>(*nested_other.GetField(0).GetValue()).GetField(0).GetValue()).SetValue(1);
    EXPECT_EQ(nested, nested_other);

    // A container and its own content: unequal, and no lock is taken twice.
    Object& inner = static_cast<Object&>(*nested.GetField(0).GetValue());
    EXPECT_NE(nested, inner);
    EXPECT_NE(inner, nested);
}

TEST(OgmSet, ReplacesOnlyWhatDiffers)
{
    Object target(int_field("a", 1));
    Field* own = &target.GetField(0);
    std::vector<Pointer<Field>> same;
    same.push_back(int_field("a", 1));
    // Set reports whether it changed anything. The incoming field equals the one present, so the
    // old node must stay, which its address proves.
    EXPECT_FALSE(Set(target, IteratorRange(std::make_move_iterator(same.begin()), std::make_move_iterator(same.end()))));
    EXPECT_EQ(&target.GetField(0), own);

    std::vector<Pointer<Field>> other;
    other.push_back(int_field("b", 2));
    other.push_back(int_field("c", 3));
    // The old field goes, and b and c come in by move, in list order, with the target as their
    // parent.
    EXPECT_TRUE(Set(target, IteratorRange(std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()))));
    ASSERT_EQ(target.GetSize(), 2U);
    EXPECT_EQ(target.GetField(0).GetName(), "b");
    EXPECT_EQ(target.GetField(1).GetName(), "c");
    EXPECT_EQ(target.GetField(1).GetParent(), &target);

    Pointer<Array> array = int_array({1});
    std::vector<Pointer<Value>> values;
    // Int 1 and Bool true both hash to 1, so a Set that went by the hash would keep the Int.
    values.push_back(MakePointer<Bool>(heap(), true));
    EXPECT_TRUE(Set(*array, IteratorRange(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()))));
    EXPECT_EQ(array->GetValue(0).GetType(), kBool);
}

// Single operations from several threads on one object (run under TSan).
TEST(OgmObject, ConcurrentAppendsAndHashes)
{
    Object object;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop goes on changing it; the object
        // is shared by reference.
        threads.emplace_back([&object, t] {
            for (int i = 0; i < 500; ++i) {
                // A thread uses one name for all its fields. Append allows that, so no append is
                // refused and the total is 4 * 500 = 2000.
                object.Append(int_field("f" + std::to_string(t), i));
                (void)object.GetHash();
                (void)object.GetSize();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(object.GetSize(), 2000U);
}

// Comparisons in both directions at once, with hashes and appends on the
// same trees: the pairs of locks are taken together, so none waits for
// another forever.
TEST(OgmEquality, ConcurrentComparisonsInBothDirections)
{
    // Builds twenty fields of one name, each holding an object with a single Int. Two such trees
    // are equal until one is changed, so a comparison has to go down through them all.
    auto tree = [] {
        Pointer<Object> root = MakePointer<Object>(heap());
        for (int i = 0; i < 20; ++i) {
            root->Append(MakePointer<Field>(heap(), "n", MakePointer<Object>(heap(), int_field("a", i))));
        }
        return root;
    };
    Pointer<Object> a = tree();
    Pointer<Object> b = tree();
    // Taken before the threads start. It stays valid, since they add fields inside this object and
    // leave the root's own list alone.
    Object& inner = static_cast<Object&>(*a->GetField(3).GetValue());
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            (void)(*a == *b);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            (void)(*b == *a);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            (void)a->GetHash();
            // Changes a level below the root while the other threads compare from the root, so
            // locks on both levels are in use together.
            inner.Append(int_field("x", i));
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    // Only the inner object of a has grown, from 1 field to 1 + 300 = 301, and b is as it was
    // built.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(inner.GetSize(), 301U);
}

// Each kind of scalar written by two threads while two others read it: a
// read gives one of the values written, whole (ThreadSanitizer checks the
// rest).
TEST(OgmValues, ConcurrentReadsAndWritesOfOneScalar)
{
    Int number(0);
    Bool flag(false);
    Real real(0.0L);
    // With 48 characters the text is longer than the buffer common libraries keep inside a
    // std::string, so the writes reach heap memory too.
    String text("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const std::string other(48, 'b');
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // Each pass starts one writer and one reader, which makes two of each.
        threads.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                // Writer 0 stores 0 to 1999 and writer 1 stores 2000 to 3999, hence the reader's
                // bound of 4000.
                number.SetValue(w * 2000 + i);
                flag.SetValue(i % 2 == 0);
                // Runs from 0 to 499.75, so a reader must not see a negative number.
                real.SetValue(static_cast<long double>(i) / 4);
                text.SetValue(i % 2 == 0 ? other : std::string(48, 'a'));
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                EXPECT_LT(number.GetValue(), 4000);
                (void)flag.GetValue();
                EXPECT_GE(real.GetValue(), 0.0L);
                const std::string read = text.GetValue();
                EXPECT_TRUE(read == other || read == std::string(48, 'a')) << read;
                (void)text.GetHash();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// One graph read by several threads at once (copied, visited, looked up,
// serialized, and given to the message factory as copies), as the server's
// handlers and notifications read what an application keeps: every thread
// gets the same texts.
TEST(OgmGraph, OneGraphReadBySeveralThreadsAtOnce)
{
    Pointer<Object> graph = MakePointer<Object>(heap());
    graph->Append(int_field("n", 7));
    graph->Append(MakePointer<Field>(heap(), "list", int_array({1, 2, 3})));
    graph->Append(MakePointer<Field>(heap(), "inner", MakePointer<Object>(heap(), int_field("deep", 9))));
    // The threads share the serializer and the factory as well as the graph, so their use by
    // several threads at once is tested too.
    const auto& json = *serialize::SerializerRegistry::Instance().Get("application/json");
    const auto& factory = event::MessageFactory::Instance();
    constexpr int kThreads = 4;
    // Sized before the threads start, with one slot per thread. Each writes its own element, and
    // the vector does not grow meanwhile.
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string last;
            for (int i = 0; i < 200; ++i) {
                // The factory takes over the payload it is given, so each round hands it a copy
                // and the shared graph stays whole.
                Pointer<Object> copy = Copy(*graph, heap());
                long sum = 0;
                VisitAll(*graph, [&](const Int& value) { sum += value.GetValue(); });
                const long n = Get<Int>(*graph, "n").GetValue();
                const std::string text = json.Serialize(*graph);
                auto message = factory.MakeDataMessage("/graph", std::move(copy));
                // Gathers the results of the round in one string, so that a difference in any of
                // them shows in the comparison at the end. Only the last round's string is kept.
                last = text + std::to_string(sum) + std::to_string(n) + json.Serialize(message->GetOGM()) +
                       std::to_string(graph->GetHash());
                // Reading the text and writing it again must give the same text.
                EXPECT_EQ(json.Serialize(*json.Deserialize(text)), text);
            }
            seen[static_cast<std::size_t>(t)] = last;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // This shows that the threads agree with the first one, not what the text should be.
    for (const std::string& text : seen) {
        EXPECT_EQ(text, seen[0]);
    }
}

} // namespace
} // namespace ara::rest::ogm
