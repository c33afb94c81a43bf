// The structured formats: UUID, URI, position, colour, point, rectangle and
// language. Each refused text or number leaves text, fields and observer as
// they were.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/scalars.h"
#include "nx/testing/fresh_process.h"
#include "wexa/format/geoposition.h"
#include "wexa/format/language.h"
#include "wexa/format/point2d.h"
#include "wexa/format/rgba.h"
#include "wexa/format/uri.h"
#include "wexa/format/uuid.h"

namespace wexa_format_structured_test {

using namespace wexa::format;

// Records what a value announced.
struct Observer {
    explicit Observer(Value& value)
    {
        // The callback holds this observer's address, so an Observer has to stay where it was
        // built and still exist whenever the value announces a change.
        value.SetPostValueChangeCallback([this](const std::string& text) { seen.push_back(text); });
    }
    // Texts in the order they were announced; an empty list after a refusal shows that nobody was
    // told.
    std::vector<std::string> seen;
};

TEST(FormatUuid, KeepsCaseAndRefusesBeforeStoring)
{
    const std::string upper = "0123ABCD-0000-1111-2222-333344445555";
    Uuid uuid(upper);
    EXPECT_EQ(uuid.GetValue(), upper);
    EXPECT_EQ(uuid.ToString(), "0123abcd-0000-1111-2222-333344445555");
    // Equality follows the stored spelling here, so the same UUID in capitals and in small letters
    // counts as two different values.
    EXPECT_FALSE(uuid == Uuid("0123abcd-0000-1111-2222-333344445555"));
    EXPECT_EQ(Uuid(ara::rest::Uuid(upper)).GetValue(), "0123abcd-0000-1111-2222-333344445555");

    Observer observer(uuid);
    // The last group is one digit short with eleven, which already fails the pattern.
    EXPECT_THROW(uuid.SetValue("0123abcd-0000-1111-2222-33334444555"), std::invalid_argument);
    // The pattern lets the empty text through; the UUID parser does not.
    EXPECT_THROW(uuid.SetValue(""), ara::rest::InvalidArgumentException);
    EXPECT_THROW(uuid.Update(ara::rest::ogm::String("")), ara::rest::InvalidArgumentException);
    EXPECT_THROW(Uuid(""), ara::rest::InvalidArgumentException);
    EXPECT_EQ(uuid.GetValue(), upper);
    // The node is the last group read as one hexadecimal number, so this shows that the parsed
    // parts survived the refusals along with the text.
    EXPECT_EQ(uuid.GetNode(), 0x333344445555U);
    EXPECT_TRUE(observer.seen.empty());

    uuid.Update(ara::rest::ogm::String("ffffffff-0000-1111-2222-000000000001"));
    EXPECT_EQ(uuid.GetNode(), 1U);
    EXPECT_EQ(observer.seen, std::vector<std::string>{"ffffffff-0000-1111-2222-000000000001"});
    EXPECT_TRUE(Uuid().IsNull());
}

TEST(FormatUri, AdmitsHttpUrisAndAbsolutePaths)
{
    // The scheme and host have to be in small letters, and a text without a scheme has to start
    // with a slash; the empty text passes as well.
    const std::pair<const char*, bool> cases[] = {
        {"/a/b?x=1#f", true},
        {"http://example.com:8080/a/b", true},
        {"https://[fe80::1]/x", true},
        {"/", true},
        {"", true},
        {"http://Example.com/", false},
        {"a/b", false},
        {"ftp://example.com/", false},
        {"HTTP://example.com/", false},
    };
    for (const auto& [text, accepted] : cases) {
        if (accepted) {
            EXPECT_NO_THROW(Uri{text}) << text;
        } else {
            EXPECT_THROW(Uri{text}, std::invalid_argument) << text;
        }
    }
    Uri uri("http://example.com:8080/a/b?x=1");
    EXPECT_EQ(uri.GetHost(), "example.com");
    EXPECT_EQ(uri.GetPort(), 8080);
    Observer observer(uri);
    EXPECT_THROW(uri.SetValue("a/b"), std::invalid_argument);
    EXPECT_EQ(uri.GetValue(), "http://example.com:8080/a/b?x=1");
    EXPECT_EQ(uri.GetHost(), "example.com");
    EXPECT_TRUE(observer.seen.empty());
    // A text with a path alone also drops the host taken from the former text.
    uri.SetValue("/only/path");
    EXPECT_FALSE(uri.HasHost());
    EXPECT_EQ(observer.seen, std::vector<std::string>{"/only/path"});

    Uri copy = uri;
    EXPECT_EQ(copy.GetValue(), "/only/path");
    EXPECT_EQ(copy.GetPath().ToString(false), "/only/path");
    // Assigned over a value with a host: text and parts both follow.
    Uri assigned("http://other.example:1/x");
    assigned = uri;
    EXPECT_EQ(assigned.GetValue(), "/only/path");
    EXPECT_FALSE(assigned.HasHost());
    // An object-model text updates it like SetValue, refusals included.
    uri.Update(ara::rest::ogm::String("http://example.com:81/u"));
    EXPECT_EQ(uri.GetPort(), 81);
    EXPECT_EQ(observer.seen.back(), "http://example.com:81/u");
    EXPECT_THROW(uri.Update(ara::rest::ogm::String("u")), std::invalid_argument);
    EXPECT_EQ(uri.GetValue(), "http://example.com:81/u");
    ara::rest::Uri rest;
    rest.SetUri("http://example.com/a?b=c");
    EXPECT_EQ(Uri(rest).GetValue(), "http://example.com/a?b=c");
    rest.SetUri("http://example.com/a%20b");
    EXPECT_THROW(Uri{rest}, std::invalid_argument); // its plain form holds a blank
}

TEST(FormatGeoposition, StoresTextAsGivenAndPrintsSixDecimals)
{
    Geoposition position("1;2;3");
    EXPECT_EQ(position.GetValue(), "1;2;3");
    EXPECT_EQ(position.GetAltitude(), 3);
    // One new number reprints all three, so the 2 and 3 stored as given now show six decimals.
    position.SetLatitude(48.137154);
    EXPECT_EQ(position.GetValue(), "48.137154;2.000000;3.000000");
    EXPECT_EQ(Geoposition().GetValue(), "0.000000;0.000000;0.000000");
    EXPECT_EQ(Geoposition(-1.5, 2, 519).GetValue(), "-1.500000;2.000000;519.000000");

    Observer observer(position);
    // The pattern admits pieces without digits; they are refused unstored.
    for (const char* text : {";;", "+;.;-", "1;2;"}) {
        EXPECT_THROW(position.SetValue(text), std::invalid_argument) << text;
    }
    EXPECT_THROW(position.SetValue("1e999;0;0"), std::invalid_argument); // no exponent in the pattern
    // A one with 400 zeros is made of plain digits and passes the pattern, but a double ends near
    // 1.8e308, so std::stod throws std::out_of_range.
    EXPECT_THROW(position.SetValue("1" + std::string(400, '0') + ";0;0"), std::out_of_range);
    EXPECT_THROW(position.SetLongitude(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(position.SetAltitude(std::numeric_limits<double>::infinity()), std::invalid_argument);
    // The text is still the one SetLatitude left before the observer was attached.
    EXPECT_EQ(position.GetValue(), "48.137154;2.000000;3.000000");
    EXPECT_EQ(position.GetLongitude(), 2);
    EXPECT_EQ(position.GetAltitude(), 3);
    EXPECT_TRUE(observer.seen.empty());
}

TEST(FormatRgba, HoldsTheCanonicalPrint)
{
    // Each pair is an input and the text held afterwards: blanks vanish, leading zeros go, and
    // alpha gains six decimals.
    const std::pair<const char*, const char*> canonical[] = {
        {"rgba(1, 2, 3, 0.5)", "rgba(1,2,3,0.500000)"},
        {"rgba(255,128,0,1)", "rgba(255,128,0,1.000000)"},
        {"rgba(0,0,0)", "rgba(0,0,0,1.000000)"}, // no alpha: opaque
        {"rgba(007,0,0,0)", "rgba(7,0,0,0.000000)"},
    };
    for (const auto& [text, printed] : canonical) {
        EXPECT_EQ(Rgba(text).GetValue(), printed) << text;
    }
    // The first two fail the 255 limit, the third the limit on alpha, and the last lacks its
    // closing bracket and fails the pattern. In the second, the bracket belongs to the last piece
    // and so appears in the message.
    const std::pair<const char*, const char*> refused[] = {
        {"rgba(256,0,0)", "256 exceeds 8 bit "},
        {"rgba(1,2,300)", "300) exceeds 8 bit "},
        {"rgba(1,2,3,1.5)", "alpha should not exceed 1"},
        {"rgba(1,2,3", "Value rgba(1,2,3 does not match with allowed regex ^rgba\\((\\d{1,3}),\\s*(\\d{1,3}),"
                       "\\s*(\\d{1,3})(?:,\\s*(\\d(?:\\.\\d+)?))?\\)$"},
    };
    // A quarter is exact in binary, so the comparisons with 0.25F and the print 0.250000 need no
    // tolerance.
    Rgba colour(10, 20, 30, 0.25F);
    Observer observer(colour);
    for (const auto& [text, message] : refused) {
        try {
            colour.SetValue(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(message, e.what());
        }
    }
    EXPECT_THROW(colour.SetAlpha(1.5F), std::invalid_argument);
    // A negative alpha gets past the upper limit and is refused by the pattern, since its print
    // starts with a minus sign.
    EXPECT_THROW(colour.SetAlpha(-0.5F), std::invalid_argument);
    EXPECT_THROW(Rgba(1, 2, 3, 5.0F), std::invalid_argument); // refused like SetAlpha, not stored
    EXPECT_EQ(colour.GetValue(), "rgba(10,20,30,0.250000)");
    EXPECT_EQ(colour.GetAlpha(), 0.25F);
    EXPECT_TRUE(observer.seen.empty());
    colour.SetGreen(255);
    EXPECT_EQ(observer.seen, std::vector<std::string>{"rgba(10,255,30,0.250000)"});
    EXPECT_EQ(colour.GetRed(), 10);
    // Each setter builds on what the one before left, so the green of 255 stays through both.
    colour.SetRed(1);
    colour.SetBlue(2);
    EXPECT_EQ(colour.GetValue(), "rgba(1,255,2,0.250000)");
    EXPECT_EQ(observer.seen.back(), "rgba(1,255,2,0.250000)");
}

TEST(FormatPoint2d, SixDigitsOrRefusedWithoutChange)
{
    EXPECT_EQ(Point2d(1, 2).GetValue(), "000001;000002");
    // Padding never cuts digits, and the next line relies on that: 1000000 keeps seven digits and
    // fails the pattern.
    EXPECT_EQ(Point2d::PaddZeros(1234567), "1234567");
    EXPECT_THROW(Point2d(1000000, 0), std::invalid_argument);
    Point2d point("000012;000345");
    EXPECT_EQ(point.GetY(), 345U);
    point.SetX(999999);
    EXPECT_EQ(point.GetValue(), "999999;000345");
    EXPECT_THROW(point.SetY(1000000), std::invalid_argument);
    EXPECT_EQ(point.GetY(), 345U);
    EXPECT_EQ(point.GetValue(), "999999;000345");
    // Numbers in a text must already be padded; 12 is not widened to 000012 on reading.
    EXPECT_THROW(point.SetValue("12;345"), std::invalid_argument);

    Rectangle2d rectangle(1, 2, 3, 4);
    EXPECT_EQ(rectangle.GetValue(), "000001;000002;000003;000004");
    rectangle.SetWidth(30);
    EXPECT_EQ(rectangle.GetValue(), "000001;000002;000030;000004");
    EXPECT_THROW(rectangle.SetHeight(1000000), std::invalid_argument);
    // Height and x are refused at different points, the height by the rectangle's pattern and x by
    // the point inside it, and both must leave the rectangle whole.
    EXPECT_THROW(rectangle.SetX(1000000), std::invalid_argument);
    EXPECT_EQ(rectangle.GetX(), 1U);
    EXPECT_EQ(rectangle.GetHeight(), 4U);
    EXPECT_EQ(rectangle.GetValue(), "000001;000002;000030;000004");
    rectangle.SetValue("000009;000008;000007;000006");
    EXPECT_EQ(rectangle.GetY(), 8U);
    EXPECT_EQ(rectangle.GetWidth(), 7U);
    rectangle.SetY(5);
    EXPECT_EQ(rectangle.GetValue(), "000009;000005;000007;000006");
    EXPECT_EQ(Rectangle2d("000001;000002;000003;000004").GetHeight(), 4U);
    EXPECT_EQ(Rectangle2d("").GetValue(), "");
    EXPECT_THROW(Rectangle2d("1;2;3;4"), std::invalid_argument);
}

TEST(FormatLanguage, TagsAndTexts)
{
    using Tag = Language::LanguageTag;
    EXPECT_EQ(Language(Tag::Af).GetLanguage(), "af");
    // Two tags may share one text, so a text does not lead back to a single tag.
    EXPECT_EQ(Language(Tag::AfAlt).GetLanguage(), "af");
    // The numbers 45 and 134 pin the order of the enumerators; 134 is the last with a text, and
    // 135 falls back to its decimal digits.
    EXPECT_EQ(Language::ToString(static_cast<Tag>(45)), "en-us");
    EXPECT_EQ(Language::ToString(static_cast<Tag>(134)), "zu");
    EXPECT_EQ(Language::ToString(static_cast<Tag>(135)), "135");
    EXPECT_THROW(Language(static_cast<Tag>(135)), std::invalid_argument);
    // Only the form counts: two letters, then at most one hyphen with or without letters after it,
    // so even en- and xx-anything pass.
    for (const char* text : {"en", "en-us", "en-", "xx-anything"}) {
        EXPECT_NO_THROW(Language{text}) << text;
    }
    for (const char* text : {"eng", "e", "en_us", "en-us-x"}) {
        EXPECT_THROW(Language{text}, std::invalid_argument) << text;
    }
}

// The table is built once however many threads ask first.
// In a fresh process, so that these lookups are the table's first.
TEST(FormatLanguage, FirstLookupsFromManyThreads)
{
    // The check reports back as text, and an empty one means that no lookup went wrong.
    const std::string problem = nx::testing::run_in_fresh_process([] {
        // Atomic because eight threads may count at the same time.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (unsigned v = 0; v < 135; ++v) {
                    const std::string text = Language::ToString(static_cast<Language::LanguageTag>(v));
                    if (text.size() < 2) {
                        ++wrong;
                    }
                }
            });
        }
        // All threads are joined before the count is read and before the locals they hold by
        // reference go away.
        for (auto& thread : threads) {
            thread.join();
        }
        return wrong.load() == 0 ? std::string() : std::to_string(wrong.load()) + " texts too short";
    });
    EXPECT_EQ(problem, "");
}

} // namespace wexa_format_structured_test
