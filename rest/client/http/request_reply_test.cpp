// Request and reply objects: which body a request carries, the lazy and
// once-only object of a reply, release semantics, and log texts that keep
// credentials out.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "http/reply_header_impl.h"
#include "http/reply_impl.h"
#include "http/request_impl.h"

namespace ara::rest::impl {
namespace {

Uri uri_of(const std::string& text)
{
    Uri uri;
    uri.SetUri(text);
    return uri;
}

// The field's value is an ogm::String, the type string_of casts to.
Pointer<ogm::Object> object_with(const std::string& name, const std::string& text)
{
    auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
    object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), name,
                                           MakePointer<ogm::String>(GetDefaultAllocator(), text)));
    return object;
}

// A missing field yields a marker text instead of a crash, so a failed comparison shows what
// happened.
std::string string_of(const ogm::Object& object, const std::string& name)
{
    auto it = object.Find(name);
    if (it == object.end()) {
        return "<absent>";
    }
    // The cast is unchecked: the named field has to hold an ogm::String, as object_with makes it.
    return static_cast<const ogm::String*>((*it)->GetValue())->GetValue();
}

// A JSON serializer under its own media type that counts how often it reads.
class CountingSerializer : public serialize::Serializer {
public:
    // The separate media type lets a test choose this serializer through the reply's content type.
    // The counter is held by reference and must outlive the registration.
    explicit CountingSerializer(std::atomic<int>& reads) : Serializer("application/x-counting"), m_reads(reads) {}
    Pointer<ogm::Object> Deserialize(const std::string& text) const override
    {
        // This overload alone counts. The member is a reference, so a const method may still
        // increment what it refers to.
        ++m_reads;
        return json().Deserialize(text);
    }
    Pointer<ogm::Object> Deserialize(std::istream& in) const override { return json().Deserialize(in); }
    std::string Serialize(const Pointer<ogm::Object>& object) const override { return json().Serialize(object); }
    std::string Serialize(const ogm::Object& object) const override { return json().Serialize(object); }
    void Serialize(std::ostream& out, const Pointer<ogm::Object>& object) const override
    {
        json().Serialize(out, object);
    }

private:
    // The delegate is looked up on every call, so a JSON serializer has to be registered whenever
    // this one is used.
    static const serialize::Serializer& json()
    {
        return *serialize::SerializerRegistry::Instance().Get("application/json");
    }
    std::atomic<int>& m_reads;
};

// Registers the counting serializer around each test. Google Test builds a new fixture per test,
// so m_reads starts at 0 every time.
class ReplyObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        serialize::SerializerRegistry::Instance().Register(
            MakePointer<CountingSerializer>(GetDefaultAllocator(), m_reads));
    }
    // The registered serializer refers to m_reads, which dies with the fixture. Left in the shared
    // registry, it would hold a dangling reference.
    void TearDown() override { serialize::SerializerRegistry::Instance().Unregister("application/x-counting"); }

    // The type picks the serializer that later reads the body; status and URI are fixed because
    // these tests do not depend on them.
    static ReplyImpl reply(std::string type, std::string body)
    {
        return ReplyImpl(std::move(type), std::move(body),
                         MakePointer<ReplyHeader>(GetDefaultAllocator(), std::uint16_t{200}, uri_of("http://127.0.0.1/r")));
    }

    std::atomic<int> m_reads{0};
};

TEST(RequestImpl, WhichBodyEachConstructorCarries)
{
    const Uri uri = uri_of("http://127.0.0.1:8080/a");
    RequestImpl plain(RequestMethod::kGet, uri);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_TRUE(plain.GetObjectPtr());
    EXPECT_TRUE(plain.GetObject().IsEmpty());
    EXPECT_FALSE(plain.GetBinaryPtr());
    EXPECT_EQ(plain.GetHeader().GetMethod(), RequestMethod::kGet);
    EXPECT_EQ(plain.GetHeader().GetUri().ToString(false), uri.ToString(false));

    // Naming the pointer type selects the object overload rather than the one for raw text. The
    // result has neither body.
    RequestImpl no_object(RequestMethod::kPost, uri, Pointer<ogm::Object>{});
    EXPECT_FALSE(no_object.GetObjectPtr());
    EXPECT_FALSE(no_object.GetBinaryPtr());

    RequestImpl binary(RequestMethod::kPut, uri, MakePointer<std::string>(GetDefaultAllocator(), "raw"));
    EXPECT_FALSE(binary.GetObjectPtr());
    ASSERT_TRUE(binary.GetBinaryPtr());
    EXPECT_EQ(binary.GetBinary(), "raw");
    // A temporary URI selects the Uri&& overload, which has to give the same header and body as
    // the const one.
    RequestImpl moved_uri(RequestMethod::kPut, uri_of("http://127.0.0.1:8080/a"),
                          MakePointer<std::string>(GetDefaultAllocator(), "raw"));
    EXPECT_FALSE(moved_uri.GetObjectPtr());
    ASSERT_TRUE(moved_uri.GetBinaryPtr());
    EXPECT_EQ(moved_uri.GetBinary(), "raw");
    EXPECT_EQ(moved_uri.GetHeader().GetUri().ToString(false), uri.ToString(false));

    RequestImpl from_header(MakePointer<RequestHeader>(GetDefaultAllocator(), uri, RequestMethod::kDelete));
    EXPECT_EQ(from_header.GetHeader().GetMethod(), RequestMethod::kDelete);
    EXPECT_TRUE(from_header.GetObjectPtr());

    // The exception comes from checked_header while the members are being initialized.
    EXPECT_THROW(RequestImpl(RequestImpl::HeaderPointer{}), InvalidArgumentException);
}

TEST(RequestImpl, AnObjectByConstReferenceIsCopiedAndATakenOneIsOwned)
{
    const Uri uri = uri_of("http://127.0.0.1/a");
    auto mine = object_with("k", "before");
    // The cast spells out the copying overload; the taking one is reached further down through
    // std::move.
    RequestImpl copied(RequestMethod::kPost, uri, static_cast<const Pointer<ogm::Object>&>(mine));
    // Changed after construction: had the request shared the object instead of copying it, the
    // next check would read "after".
    static_cast<ogm::String*>(mine->GetField(0).GetValue())->SetValue("after");
    EXPECT_EQ(string_of(copied.GetObject(), "k"), "before");
    EXPECT_NE(copied.GetObjectPtr().get(), mine.get());

    // The address is noted first because `mine` gives up its object in the move. Equal addresses
    // then prove that nothing was copied.
    ogm::Object* raw = mine.get();
    RequestImpl taken(RequestMethod::kPost, uri, std::move(mine));
    EXPECT_EQ(taken.GetObjectPtr().get(), raw);
}

TEST(RequestImpl, SetHeaderKeepsOnlyUriAndMethod)
{
    RequestImpl request(RequestMethod::kGet, uri_of("http://127.0.0.1/a"));
    RequestHeader other(uri_of("http://127.0.0.1/b"), RequestMethod::kPatch);
    // Gives the source header one field, so the count of 0 below shows that SetHeader dropped it.
    other.Set("X-Extra", "1");
    request.SetHeader(other);
    EXPECT_EQ(request.GetHeader().GetMethod(), RequestMethod::kPatch);
    EXPECT_EQ(request.GetHeader().GetUri().ToString(false), other.GetUri().ToString(false));
    EXPECT_EQ(request.GetHeader().NumFields(), 0u);
}

TEST(RequestImpl, TextNamesUrlMethodAndFieldsButNoCredentials)
{
    auto header = MakePointer<RequestHeader>(GetDefaultAllocator(), uri_of("http://127.0.0.1/a"), RequestMethod::kPost);
    header->Set("X-Trace", "t1");
    // The value contains "secret", the word that the last check looks for in the whole text.
    header->Set("Authorization", "Bearer secret-token");
    RequestImpl request(std::move(header));
    const std::string text = request.ToString();
    // With start position 0, rfind can match only at index 0, so this tests for a prefix.
    EXPECT_EQ(text.rfind("Request URL: http://127.0.0.1/a\nRequest Method: POST\n", 0), 0u) << text;
    EXPECT_NE(text.find("X-Trace: t1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: ***\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(ReplyImplCtor, AMissingHeaderIsRefused)
{
    // Written as try and catch instead of EXPECT_THROW so that the message can be compared as
    // well.
    try {
        ReplyImpl reply("application/json", "{}", ReplyImpl::HeaderPointer{});
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& error) {
        EXPECT_STREQ(error.what(), "ReplyHeader cannot be null");
    }
}

TEST_F(ReplyObjects, AnEmptyBodyGivesAnEmptyObjectWithoutASerializer)
{
    // The counting type is chosen on purpose: had the empty body gone to its text reader, m_reads
    // would be 1.
    auto reply_ = reply("application/x-counting", "");
    EXPECT_TRUE(reply_.GetObject().get().IsEmpty());
    EXPECT_EQ(m_reads, 0);
}

TEST_F(ReplyObjects, TheBodyIsParsedOnceAndOnlyWhenWaitedFor)
{
    auto reply_ = reply("application/x-counting", R"({"k":"v"})");
    {
        // The result is dropped without get(), and the count of 0 after the block shows that
        // asking alone parses nothing.
        auto never = reply_.GetObject();
    }
    EXPECT_EQ(m_reads, 0);
    const ogm::Object& first = reply_.GetObject().get();
    const ogm::Object& second = reply_.GetObject().get();
    // Equal addresses mean that the second get() returned the object kept from the first, which
    // fits the single read counted below.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(string_of(first, "k"), "v");
    EXPECT_EQ(m_reads, 1);
}

TEST_F(ReplyObjects, AnUnknownMediaTypeFallsBackToTheDefaultSerializer)
{
    // The body is JSON, so reading "json" back shows that the fallback understands JSON even
    // though the media type does not say so.
    auto reply_ = reply("text/x-unknown", R"({"k":"json"})");
    EXPECT_EQ(string_of(reply_.GetObject().get(), "k"), "json");
}

TEST_F(ReplyObjects, ABadBodyFailsInGetAndALaterTryRunsAgain)
{
    auto reply_ = reply("application/x-counting", "{not json");
    // A failed parse is not remembered: each get() runs the serializer again, hence two reads for
    // two tries.
    EXPECT_THROW(reply_.GetObject().get(), SerializationException);
    EXPECT_THROW(reply_.GetObject().get(), SerializationException);
    EXPECT_EQ(m_reads, 2);
    // The failed parses have not consumed the body; its text can still be fetched unchanged.
    EXPECT_EQ(reply_.GetBinary().get(), "{not json");
}

// Three independent cases, each with its own reply: the body released first, the object released
// first, and the object read before its release.
TEST_F(ReplyObjects, ReleaseTable)
{
    {
        auto reply_ = reply("application/json", R"({"k":"v"})");
        auto body = reply_.ReleaseBinary().get();
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, R"({"k":"v"})");
        // After the release the reply still answers, with an empty text.
        EXPECT_EQ(reply_.GetBinary().get(), "");
        // The object had not been parsed before the body left, so there is nothing to build it
        // from and the pointer is null.
        EXPECT_FALSE(reply_.ReleaseObject().get());
        // No reference to an object that is not there.
        EXPECT_THROW(reply_.GetObject().get(), LogicException);
    }
    {
        auto reply_ = reply("application/json", R"({"k":"v"})");
        // No GetObject came before, so the release itself has to parse the body. A second release
        // then finds nothing.
        auto object = reply_.ReleaseObject().get();
        ASSERT_TRUE(object);
        EXPECT_EQ(string_of(*object, "k"), "v");
        EXPECT_FALSE(reply_.ReleaseObject().get());
        EXPECT_THROW(reply_.GetObject().get(), LogicException);
    }
    {
        // A reference handed out earlier stays valid until the release.
        auto reply_ = reply("application/json", R"({"k":"v"})");
        const ogm::Object& kept = reply_.GetObject().get();
        auto object = reply_.ReleaseObject().get();
        // The release hands over the very object that was read before, so `kept` now refers to
        // something owned by `object`.
        EXPECT_EQ(object.get(), &kept);
    }
}

TEST(ReplyHeaderImpl, KeepsTheFieldsOfAResponseAndTheTextListsThemInOrder)
{
    // Inserted out of order: the expected text lists Connection, Content-Length, ETag, Set-Cookie,
    // so the order comes from the map and not from insertion.
    Header::FieldMap fields(GetDefaultAllocator());
    fields.emplace("Content-Length", "2");
    fields.emplace("Connection", "keep-alive");
    fields.emplace("Set-Cookie", "id=secret");
    fields.emplace("ETag", "\"1\"");
    auto header =
        MakePointer<ReplyHeaderImpl>(GetDefaultAllocator(), std::uint16_t{404}, uri_of("http://127.0.0.1/x"), fields);
    EXPECT_EQ(header->GetStatus(), 404);
    // Stored as "Content-Length" and asked for in lower case: the lookup ignores case.
    EXPECT_EQ(header->GetField("content-length"), "2");
    // CR LF ends a field line in HTTP, so a value containing it would read as two fields; Set
    // refuses it.
    EXPECT_THROW(header->Set("X-Bad", "a\r\nb"), InvalidArgumentException);

    ReplyImpl reply("application/json", "{}", std::move(header));
    // The cookie's value appears as ***, while harmless fields are printed in full.
    EXPECT_EQ(reply.ToString(),
              "Request URL: http://127.0.0.1/x\nResponse Status: 404\n"
              "Connection: keep-alive\nContent-Length: 2\nETag: \"1\"\nSet-Cookie: ***\n");
}

TEST(ReplyHeaderImpl, OfFieldsEqualButForCaseTheFirstOfTheResponseStays)
{
    // "X-Seen" and "x-seen" are one name to HTTP. The explicit length 14 (6 + 1 + 7) keeps the
    // zero byte inside the second value, which a plain literal would cut at "second".
    net::HttpHeaders fields({net::HttpHeader("X-Seen", "first"), net::HttpHeader("Content-Type", "text/plain"),
                             net::HttpHeader("x-seen", std::string("second\0dropped", 14))},
                            StdAllocator<net::HttpHeader>(GetDefaultAllocator()));
    const net::HttpResponse response(std::string("1.1"), 200, std::string("OK"), std::move(fields));
    auto header =
        MakePointer<ReplyHeaderImpl>(GetDefaultAllocator(), std::uint16_t{200}, uri_of("http://127.0.0.1/x"), response);
    // Three fields went in and two remain, because the second spelling of X-Seen adds nothing.
    EXPECT_EQ(header->NumFields(), 2u);
    EXPECT_EQ(header->GetField("X-SEEN"), "first");
    // Iteration follows the names: Content-Type comes first although X-Seen stood first in the
    // response.
    EXPECT_EQ(header->GetFields().begin()->first, "Content-Type");
    EXPECT_EQ(std::next(header->GetFields().begin())->first, "X-Seen");
}

// The client's own parsed responses take the unchecked, moving form: it
// keeps what the checked form keeps, the first of names equal but for case.
TEST(ReplyHeaderImpl, TheParsedFormKeepsWhatTheCheckedFormKeeps)
{
    // Builds the list anew for each response, so that both start from equal fields and neither can
    // be affected by what is moved out of the other.
    const auto make_fields = [] {
        return net::HttpHeaders({net::HttpHeader("X-Seen", "first"), net::HttpHeader("Content-Type", "text/plain"),
                                 net::HttpHeader("x-seen", "second"), net::HttpHeader("X-SEEN", "third"),
                                 net::HttpHeader("Set-Cookie", "id=a-value-longer-than-a-short-string"),
                                 net::HttpHeader("content-type", "text/html")},
                                StdAllocator<net::HttpHeader>(GetDefaultAllocator()));
    };
    const net::HttpResponse checked(std::string("1.1"), 200, std::string("OK"), make_fields());
    // Not const, unlike `checked`, because the parsed form may move the strings out of it.
    net::HttpResponse parsed(std::string("1.1"), 200, std::string("OK"), make_fields());
    auto uri = std::make_shared<const Uri>(uri_of("http://127.0.0.1/x"));
    const auto expected = MakePointer<ReplyHeaderImpl>(GetDefaultAllocator(), std::uint16_t{200}, *uri, checked);
    const Pointer<ReplyHeader> header = MakeReplyHeader(GetDefaultAllocator(), 200, uri, ReplyHeaderImpl::Parsed{parsed});
    // Compares the two forms as text. Cookies are masked there, so the cookie's value needs its
    // own check below.
    EXPECT_EQ(header->ToString(), expected->ToString());
    // Six fields carry three distinct names: X-Seen three times, Content-Type twice and Set-Cookie
    // once.
    EXPECT_EQ(header->NumFields(), 3u);
    EXPECT_EQ(header->GetField("x-seen"), "first");
    EXPECT_EQ(header->GetField("set-cookie"), "id=a-value-longer-than-a-short-string");
    EXPECT_EQ(header->GetField("CONTENT-TYPE"), "text/plain");
}

TEST(ReplyHeaderImpl, ASharedUriIsReadInPlaceAndLivesAsLongAsTheHeader)
{
    net::HttpHeaders fields({net::HttpHeader("X-Seen", "first"), net::HttpHeader("x-seen", "second")},
                            StdAllocator<net::HttpHeader>(GetDefaultAllocator()));
    net::HttpResponse response(std::string("1.1"), 200, std::string("OK"), std::move(fields));
    auto uri = std::make_shared<const Uri>(uri_of("http://127.0.0.1:8080/shared?q=1"));
    // Kept as a bare address, for comparing identity without holding a share of the URI.
    const Uri* asked = uri.get();
    auto header =
        MakePointer<ReplyHeaderImpl>(GetDefaultAllocator(), std::uint16_t{200}, uri, ReplyHeaderImpl::Parsed{response});
    EXPECT_EQ(&header->GetUri(), asked);
    EXPECT_EQ(header->NumFields(), 1u);
    EXPECT_EQ(header->GetField("X-SEEN"), "first");

    // Drops the test's own share, so the URI now lives through the header alone.
    uri.reset();
    EXPECT_EQ(header->GetUri().ToString(false), "http://127.0.0.1:8080/shared?q=1");
    // A copy holds a URI of its own, which stays when the header goes.
    const ReplyHeader copy(*header);
    EXPECT_NE(&copy.GetUri(), asked);
    // Frees the header, and the shared URI with it. The copy is read afterwards, so it must not
    // refer to either.
    header.reset();
    EXPECT_EQ(copy.GetUri().ToString(false), "http://127.0.0.1:8080/shared?q=1");
    EXPECT_EQ(copy.GetField("x-seen"), "first");
}

TEST(ReplyHeaderImpl, TheBaseOwningPointerFreesTheWholeObject)
{
    net::HttpHeaders fields({net::HttpHeader("ETag", "\"1\"")}, StdAllocator<net::HttpHeader>(GetDefaultAllocator()));
    net::HttpResponse response(std::string("1.1"), 304, std::string("Not Modified"), std::move(fields));
    auto uri = std::make_shared<const Uri>(uri_of("http://127.0.0.1/etag"));
    // A weak pointer watches the URI without keeping it alive, so its expiry tells exactly when
    // the last owner went.
    std::weak_ptr<const Uri> kept = uri;
    // The URI is moved in, which leaves the header as its only owner. The result is held through
    // the base type, and that is the point of the test.
    Pointer<ReplyHeader> header =
        MakeReplyHeader(GetDefaultAllocator(), 304, std::move(uri), ReplyHeaderImpl::Parsed{response});
    EXPECT_EQ(&header->GetUri(), kept.lock().get());
    EXPECT_EQ(header->GetStatus(), 304);
    EXPECT_EQ(header->GetField("etag"), "\"1\"");
    // Through a reply as the sender hands it out; the URI goes with it.
    auto reply = MakePointer<ReplyImpl>(GetDefaultAllocator(), std::string("text/plain"), std::string(),
                                        std::move(header));
    EXPECT_FALSE(kept.expired());
    // Destroying the reply destroys the header through a Pointer<ReplyHeader>. The URI expires
    // only if this also destroys the part that holds the share.
    reply.reset();
    EXPECT_TRUE(kept.expired());
}

} // namespace
} // namespace ara::rest::impl
