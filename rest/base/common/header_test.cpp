/*
 * Exercises the header classes of ara::rest through their public calls and, by way of two small
 * subclasses, through calls a server makes on headers it uses again and again. Most tests fill a
 * header, act on it and compare its whole text, since the text shows both the fields and their
 * order. Refusals are turned into strings, so accepted and refused input go through the same
 * comparison. The later tests also compare addresses of stored fields, because there the promise
 * is that a map node stays in place and not only that the values are right.
 */
#include "ara/rest/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"

namespace ara::rest {
namespace {

// Runs the action and reports its outcome as text: the message of an InvalidArgumentException, or
// "accepted" when nothing is thrown. An exception of another type is not caught here and fails the
// calling test.
std::string refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const InvalidArgumentException& e) {
        return e.what();
    }
    return "accepted";
}

// The URI differs from the ones the move tests assign, so a target that kept its old URI would
// show.
Header make_header()
{
    return Header(Uri::Builder("http://h/").ToUri());
}

TEST(Rest_forbidden_header, reserved_names_are_refused_in_any_case)
{
    // The list mixes whole names with names refused for their start: "PROXY-x" is no known header
    // and is refused for "Proxy-" alone. The message must repeat the name in the caller's
    // spelling, not in a folded one.
    const char* refused[] = {"Host",   "host",   "HOST",    "Content-Length", "transfer-encoding", "Cookie2",
                             "dnt",    "TE",     "Via",     "Sec-WebSocket-Key", "sec-fetch-mode",  "Proxy-Authorization",
                             "PROXY-x", "Origin", "Referer", "Keep-Alive"};
    for (const char* name : refused) {
        EXPECT_EQ(refusal([&] { net::CheckForbiddenHeader(name); }), std::string("Header: ") + name + " is forbidden");
    }
    // Near misses that a looser match would refuse: "Hosts" begins with a reserved name, "X-Host"
    // ends with one, and "Proxy" and "Secret" lack the dash that completes a reserved prefix.
    for (const char* name : {"Content-Type", "X-Host", "Hosts", "Accept", "Secret", "Proxy"}) {
        EXPECT_EQ(refusal([&] { net::CheckForbiddenHeader(name); }), "accepted") << name;
    }
}

TEST(Rest_header, names_are_one_field_whatever_their_case)
{
    Header header = make_header();
    header.Set("content-type", "text/plain");
    header.Set("Content-Type", "application/json");
    EXPECT_EQ(header.NumFields(), 1u);
    // The first spelling stays as the key. The second Set replaced only the value, so the text
    // sent out still reads "content-type".
    EXPECT_EQ(header.GetFields().begin()->first, "content-type");
    EXPECT_EQ(header.GetField("CONTENT-TYPE"), "application/json");
    // Add and InsertField do not overwrite: when the name exists in whatever case, they return
    // false and leave the value alone, which the GetField below confirms.
    EXPECT_FALSE(header.Add("CONTENT-type", "x"));
    EXPECT_FALSE(header.InsertField("Content-TYPE", "x"));
    EXPECT_EQ(header.GetField("content-type"), "application/json");
    EXPECT_TRUE(header.InsertField("X-Id", "7"));
    EXPECT_TRUE(header.EraseField("x-id"));
    EXPECT_FALSE(header.EraseField("x-id"));
    EXPECT_NE(header.FindField("Content-type"), header.GetFields().end());
}

TEST(Rest_header, a_move_assignment_takes_uri_and_fields_and_leaves_the_source_without_fields)
{
    Header source(Uri::Builder("http://src/a").ToUri());
    source.Set("X-One", "1");
    source.Set("X-Two", "2");
    Header target = make_header();
    target.Set("X-Old", "0");
    target = std::move(source);
    EXPECT_EQ(target.GetUri().ToString(false), "http://src/a");
    EXPECT_EQ(target.NumFields(), 2u);
    EXPECT_EQ(target.GetField("x-two"), "2");
    EXPECT_FALSE(target.HasField("X-Old"));
    EXPECT_EQ(source.NumFields(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is fixed
    // Self-assignment by move must be harmless. An assignment that first cleared its target would
    // leave 0 fields here, not 2.
    Header& same = target;
    target = std::move(same);
    EXPECT_EQ(target.NumFields(), 2u);
}

TEST(Rest_header, every_setter_refuses_reserved_names_and_line_breaks)
{
    Header header = make_header();
    using Setter = void (*)(Header&, const std::string&, const std::string&);
    // Lambdas without captures convert to plain function pointers, so one loop can drive all four
    // setters. The bool results of Add and InsertField are dropped, because only a throw matters
    // here.
    const Setter setters[] = {
        [](Header& h, const std::string& n, const std::string& v) { h.Set(n, v); },
        [](Header& h, const std::string& n, const std::string& v) { h.Add(n, v); },
        [](Header& h, const std::string& n, const std::string& v) { h.SetField(n, v); },
        [](Header& h, const std::string& n, const std::string& v) { h.InsertField(n, v); },
    };
    for (const Setter set : setters) {
        EXPECT_EQ(refusal([&] { set(header, "Host", "h"); }), "Header: Host is forbidden");
        EXPECT_EQ(refusal([&] { set(header, "content-length", "1"); }), "Header: content-length is forbidden");
        EXPECT_EQ(refusal([&] { set(header, "", "v"); }), "Key is empty");
        EXPECT_EQ(refusal([&] { set(header, "X-A\r\nInjected", "v"); }), "Header: name holds CR, LF or NUL");
        // For a bad value the message names the field but does not echo the value, so the line
        // break does not travel on into the message. For a bad name not even the name is given.
        EXPECT_EQ(refusal([&] { set(header, "X-A", "v\r\nInjected: 1"); }), "Header: value of X-A holds CR, LF or NUL");
        // The explicit length of 3 is needed: built from the literal alone, the string would end
        // at the NUL and hold just "v".
        EXPECT_EQ(refusal([&] { set(header, "X-A", std::string("v\0w", 3)); }),
                  "Header: value of X-A holds CR, LF or NUL");
        EXPECT_EQ(refusal([&] { set(header, "X-A\n", "v"); }), "Header: name holds CR, LF or NUL");
        // Accepted in all four rounds although the field exists after the first: Add and
        // InsertField then merely return false, which is no refusal.
        EXPECT_EQ(refusal([&] { set(header, "Accept-Encoding", "gzip"); }), "accepted");
        EXPECT_EQ(refusal([&] { set(header, "content-encoding", "gzip"); }), "accepted");
    }
    // Two fields are left, Accept-Encoding and content-encoding. A refused call must store
    // nothing, so neither X-A nor Host may turn up.
    EXPECT_EQ(header.NumFields(), 2u);
    EXPECT_FALSE(header.HasField("Host"));
}

// Each byte value at each place of texts up to two blocks of eight and a
// tail long: only CR, LF and NUL are refused, in names and values alike.
TEST(Rest_header, line_breaks_and_nul_are_found_at_every_place)
{
    // Const, as Validate only checks and stores nothing. One header can therefore serve every
    // combination.
    const Header header = make_header();
    // 17 is two blocks of eight and one byte more, so the byte under test falls at every offset of
    // both blocks and also in a tail behind them.
    for (std::size_t length = 1; length <= 17; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text(length, 'v');
                text[at] = static_cast<char>(byte);
                const bool refused = byte == '\r' || byte == '\n' || byte == 0;
                EXPECT_EQ(refusal([&] { header.Validate("X-A", text); }),
                          refused ? "Header: value of X-A holds CR, LF or NUL" : "accepted")
                    << "byte " << byte << " at " << at << " of " << length;
                // The name is held to the same three bytes as the value. Others, such as a space
                // or a colon, pass this check.
                EXPECT_EQ(refusal([&] { header.Validate(text, "v"); }),
                          refused ? "Header: name holds CR, LF or NUL" : "accepted")
                    << "byte " << byte << " at " << at << " of " << length;
            }
        }
    }
}

TEST(Rest_header, text_lists_fields_in_name_order)
{
    Header header = make_header();
    EXPECT_EQ(header.ToString(), "");
    header.Set("b", "2");
    header.Set("A", "1");
    header.Set("ab", "3");
    EXPECT_EQ(header.ToString(), "A: 1\nab: 3\nb: 2\n");
    // Reading an absent field throws and does not return an empty string. Callers that are unsure
    // ask HasField or FindField first.
    EXPECT_EQ(refusal([&] { header.GetField("absent"); }), "Key does not exists");
    Header copy(header);
    EXPECT_EQ(copy.ToString(), header.ToString());
    Header moved(std::move(copy));
    EXPECT_EQ(moved.NumFields(), 3u);
    // A moved-from header is not left in an unspecified state: it has no fields, just as after a
    // move assignment.
    EXPECT_EQ(copy.NumFields(), 0u);
    header.ClearFields();
    EXPECT_EQ(header.NumFields(), 0u);
}

// The name order folds ASCII letters only: '_' and '[' lie between 'Z' and
// 'a' as bytes, and after every letter once folded.
TEST(Rest_header, names_order_by_their_upper_case_form)
{
    // The flag is the expected result of less(a, b). Two names are the same field when neither
    // orders before the other, which is why "Host" and "host" stand here in both directions with
    // false.
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // As bytes 'a' (97) lies after '_' (95), but folded to 'A' (65) it lies before, so "a" < "_"
    // holds. The bytes c3 and e3 differ by 32 just as the two cases of a letter do, yet they must
    // stay distinct, since only ASCII letters fold.
    const Case cases[] = {
        {"a", "_", true},          {"_", "a", false},     {"Z", "_", true},       {"z", "[", true},
        {"x-a", "X-B", true},      {"X-B", "x-a", false}, {"Host", "host", false}, {"host", "Host", false},
        {"Host", "hosts", true},   {"hosts", "HOST", false}, {"", "a", true},     {"a", "", false},
        {"Accept", "ACCEPT-x", true}, {"\xc3", "\xe3", true}, {"etag", "ETag", false}, {"e_tag", "ETAG", false},
        {"Content-Length", "content-LENGTH", false}, {"Content-Length", "Content-type", true},
        {"Content-Typf", "content-TYPE", false}, {"X-Request-Id-A", "X-Request-Id-_", true},
        {"X-Request-Id", "X-Request-Id-", true}, {"X-Request-Id-", "x-request-id", false},
    };
    const Header::KeyComparator less;
    for (const Case& c : cases) {
        EXPECT_EQ(less(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

// Every pair of byte values, in the first, a middle and the short last
// piece of a name, against folding one byte at a time.
TEST(Rest_header, names_order_as_bytes_folded_one_by_one)
{
    // The plain definition of the order, kept simple enough to check by eye: the first pair of
    // folded bytes that differs decides, and if there is none the shorter name comes first. Bytes
    // are taken as unsigned, so values from 128 up sort after the ASCII ones.
    const auto reference = [](const std::string& a, const std::string& b) {
        const auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; };
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            const int p = fold(static_cast<unsigned char>(a[i]));
            const int q = fold(static_cast<unsigned char>(b[i]));
            if (p != q) {
                return p < q;
            }
        }
        return a.size() < b.size();
    };
    const Header::KeyComparator less;
    const std::string base = "Content-Type-Xyz-Abc";
    // The name a has 20 bytes and b only the first 18. Places 0 and 7 are the ends of the first
    // eight bytes, 9 lies in the second eight and 17 is the last byte of b. When p and q fold to
    // the same byte, the lengths decide and b comes first.
    for (const std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{9}, std::size_t{17}}) {
        for (int p = 0; p < 256; ++p) {
            for (int q = 0; q < 256; ++q) {
                std::string a = base;
                std::string b = base.substr(0, 18);
                a[at] = static_cast<char>(p);
                b[at] = static_cast<char>(q);
                ASSERT_EQ(less(a, b), reference(a, b)) << at << ": " << p << " against " << q;
                // Both directions are checked, since a comparator that said true both ways would
                // break the map's ordering.
                ASSERT_EQ(less(b, a), reference(b, a)) << at << ": " << q << " against " << p;
            }
        }
    }
}

TEST(Rest_header, fields_are_filled_and_read_from_two_threads)
{
    Header header = make_header();
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            // Only 50 names occur, each written ten times, so most calls overwrite a value while
            // the other thread reads.
            header.Set("X-" + std::to_string(i % 50), std::to_string(i));
        }
    });
    // The results are dropped because they depend on timing. The calls are there to overlap with
    // the writer, and the count is checked only after the join.
    for (int i = 0; i < 500; ++i) {
        header.HasField("X-1");
        header.ToString();
    }
    writer.join();
    EXPECT_EQ(header.NumFields(), 50u);
}

// Four threads add, erase and add again each their own fields on one header:
// no update is lost while they contend for it.
TEST(Rest_header, no_field_is_lost_among_four_writers)
{
    Header header = make_header();
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The index w is captured by value, since the loop changes it while the threads run. The
        // header is captured by reference and outlives them, as they are joined below.
        writers.emplace_back([&header, w] {
            for (int i = 0; i < 400; ++i) {
                // The writer's number is part of the name, so no two threads touch the same field.
                // What they contend for is the shared map.
                const std::string name = "W" + std::to_string(w) + "-" + std::to_string(i);
                header.Set(name, "1");
                header.EraseField(name);
                header.Add(name, std::to_string(i));
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // 4 writers times 400 names, each one added last and not erased again.
    EXPECT_EQ(header.NumFields(), 1600u);
    EXPECT_EQ(header.GetField("W3-399"), "399");
}

// A request parsing its target in place, as the server's does.
class Request_from_target : public RequestHeader {
public:
    // Wrapping the text in UriText picks the constructor that parses the target itself and takes
    // no finished Uri. The using declarations below make the named Header members callable from
    // the tests.
    explicit Request_from_target(const std::string& target) : RequestHeader(UriText{target}, RequestMethod::kGet) {}
    using Header::FieldLayout;
    using Header::RecycleFields;
    using Header::RefreshFields;
    using Header::ReuseFields;
    using Header::SetUriText;
    using Header::InsertCheckedField;
    using Header::StoreCheckedField;
};

// A parsed head's field, as RefreshFields takes them.
struct Parsed_field {
    std::string name;
    std::string value;
    const std::string& GetName() const { return name; }
    const std::string& GetValue() const { return value; }
    // Moves the value out, so a field can be taken once. A refused refresh must not have called
    // this, which the tests check by looking at the value afterwards.
    std::string TakeValue() { return std::move(value); }
};

// A header used again for the next request: what it held is gone, the next
// fields behave as in a fresh header and take the nodes of the last ones.
TEST(Rest_request_header, recycled_fields_leave_nothing_behind_and_serve_the_next_ones)
{
    Request_from_target request("/first");
    std::vector<const void*> nodes;
    for (int i = 0; i < 20; ++i) {
        request.Set("Field-" + std::to_string(i), "value " + std::to_string(i));
        // The address of the map's element identifies its node. It stays valid while the node
        // lives, whatever else is inserted.
        nodes.push_back(&*request.FindField("Field-" + std::to_string(i)));
    }
    request.RecycleFields();
    EXPECT_EQ(request.NumFields(), 0u);
    EXPECT_FALSE(request.HasField("Field-0"));
    request.SetUriText("/second/x?y=1");
    EXPECT_EQ(request.GetUri().ToString(false), Uri::Builder("/second/x?y=1").ToUri().ToString(false));

    request.Set("content-type", "a");
    request.Set("Content-Type", "b");
    EXPECT_TRUE(request.Add("X-Host", "h"));
    EXPECT_FALSE(request.Add("X-HOST", "other"));
    EXPECT_EQ(request.ToString(), "content-type: b\nX-Host: h\n");
    for (const char* name : {"content-type", "X-Host"}) {
        const void* node = &*request.FindField(name);
        // Any of the 20 old nodes will do, since recycled nodes are not tied to their former
        // names.
        EXPECT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end()) << name << " took a new node";
    }
    // More fields than were kept: the rest are made anew.
    for (int i = 0; i < 40; ++i) {
        // 20 nodes were kept and two are in use again, so at most 18 of these 40 fields can take
        // an old one.
        request.Set("Next-" + std::to_string(i), "v");
    }
    EXPECT_EQ(request.NumFields(), 42u);
}

// Fields kept in place by ReuseFields are no fields until a store of the
// very name takes one again; every other use lets the rest go first.
TEST(Rest_request_header, reused_fields_are_gone_until_stored_again_by_their_very_name)
{
    // What each use leaves, and whether "Server" must be in its old node.
    struct Case {
        const char* what;
        std::function<void(Request_from_target&)> use;
        const char* fields;
        // False means that the node is not compared, not that it must be a new one.
        bool server_node_kept;
    };
    const std::vector<Case> cases = {
        {"nothing stored", [](Request_from_target&) {}, "", false},
        {"the same names",
         [](Request_from_target& h) {
             // The very names are stored again, so the value changes inside the old node. X-Old is
             // not stored and must be missing from the text.
             h.Set("Server", "s2");
             EXPECT_TRUE(h.Add("Content-Type", "text/plain"));
         },
         "Content-Type: text/plain\nServer: s2\n", true},
        {"another spelling", [](Request_from_target& h) { h.Set("server", "s"); }, "server: s\n", false},
        {"a read between",
         [](Request_from_target& h) {
             // Reading between two stores drops the names not yet stored again, here X-Old and
             // Content-Type. Content-Type is then added afresh, while Server was already taken
             // back and keeps its node.
             h.Set("Server", "s");
             EXPECT_FALSE(h.HasField("X-Old"));
             EXPECT_TRUE(h.Add("Content-Type", "t"));
         },
         "Content-Type: t\nServer: s\n", true},
        {"a new name first",
         [](Request_from_target& h) {
             h.Set("X-New", "n");
             h.Set("Server", "s");
         },
         "Server: s\nX-New: n\n", false},
        {"a name stored twice",
         [](Request_from_target& h) {
             h.Set("Server", "a");
             // Server counts as present once it is stored, so Add refuses the duplicate, while the
             // Set after it overwrites in the same node.
             EXPECT_FALSE(h.Add("Server", "b"));
             h.Set("Server", "c");
         },
         "Server: c\n", true},
        {"a cleared header",
         [](Request_from_target& h) {
             h.Set("Server", "s");
             h.ClearFields();
         },
         "", false},
    };
    for (const Case& c : cases) {
        Request_from_target header("/");
        header.Set("Content-Type", "application/json");
        header.Set("Server", "s");
        header.Set("X-Old", "o");
        // Taken before ReuseFields, because a lookup after it counts as a use and would let the
        // kept fields go.
        const void* server_node = &header.FindField("Server")->second;
        header.ReuseFields();
        c.use(header);
        EXPECT_EQ(header.ToString(), c.fields) << c.what;
        if (c.server_node_kept) {
            EXPECT_EQ(&header.FindField("Server")->second, server_node) << c.what;
        }
        // A copy and a move hold what the header holds, no kept node.
        header.ReuseFields();
        header.Set("Server", "copied");
        const Request_from_target copy(header);
        EXPECT_EQ(copy.ToString(), "Server: copied\n") << c.what;
        // All fields are merely kept at this point, none stored, so the moved header must come out
        // empty.
        header.ReuseFields();
        const Request_from_target moved(std::move(header));
        EXPECT_EQ(moved.ToString(), "") << c.what;
    }
}

// A server's reply used request after request: the fields it stores again
// take their kept nodes back, use after use, and each use shows exactly the
// fields it stored, also after one that added, removed or left out a field.
TEST(Rest_request_header, kept_nodes_serve_use_after_use_and_only_the_fields_stored)
{
    Request_from_target header("/");
    const std::string server = "Server";
    const std::string type = "Content-Type";
    header.StoreCheckedField(server, std::string("s"));
    EXPECT_TRUE(header.InsertCheckedField(type, "a"));
    const void* server_node = &header.FindField(server)->second;
    const void* type_node = &header.FindField(type)->second;
    struct Use {
        const char* what;
        std::function<void()> use;
        const char* fields;
        // True only while both nodes have been stored again in every use so far. After a use that
        // left one out, the addresses noted at the start no longer bind.
        bool same_nodes;
    };
    // The uses run in this order on one header, so each starts from what the one before left
    // behind. Moving or removing an entry changes what the next one tests.
    const std::vector<Use> uses = {
        {"both again",
         [&] {
             header.StoreCheckedField(server, "s");
             header.InsertCheckedField(type, "a");
         },
         "Content-Type: a\nServer: s\n", true},
        {"both again, once more",
         [&] {
             header.StoreCheckedField(server, "s");
             header.InsertCheckedField(type, "a");
         },
         "Content-Type: a\nServer: s\n", true},
        {"a value changed",
         [&] {
             header.StoreCheckedField(server, "t");
             header.InsertCheckedField(type, "a");
         },
         "Content-Type: a\nServer: t\n", true},
        {"both again after the change",
         [&] {
             header.StoreCheckedField(server, "t");
             header.InsertCheckedField(type, "a");
         },
         "Content-Type: a\nServer: t\n", true},
        {"one of two", [&] { header.StoreCheckedField(server, "t"); }, "Server: t\n", false},
        {"both after one",
         [&] {
             header.StoreCheckedField(server, "t");
             header.InsertCheckedField(type, "b");
         },
         "Content-Type: b\nServer: t\n", false},
        {"both, then one removed and another added",
         [&] {
             header.StoreCheckedField(server, "t");
             header.InsertCheckedField(type, "b");
             // A field taken back and then erased must not return from the kept ones, neither in
             // this text nor in the next use.
             header.EraseField(type);
             header.Set("X-Other", "o");
         },
         "Server: t\nX-Other: o\n", false},
        {"the names before that",
         [&] {
             header.StoreCheckedField(server, "t");
             header.InsertCheckedField(type, "b");
         },
         "Content-Type: b\nServer: t\n", false},
        {"a third name",
         [&] {
             header.StoreCheckedField(server, "t");
             header.Set("X-New", "n");
         },
         "Server: t\nX-New: n\n", false},
        {"none", [] {}, "", false},
    };
    for (const Use& use : uses) {
        // Marks the current fields as kept. The ToString after the use then lets go of those not
        // stored again, so it also sets the starting state for the next round.
        header.ReuseFields();
        use.use();
        EXPECT_EQ(header.ToString(), use.fields) << use.what;
        if (use.same_nodes) {
            EXPECT_EQ(&header.FindField(server)->second, server_node) << use.what;
            EXPECT_EQ(&header.FindField(type)->second, type_node) << use.what;
        }
    }
}

// A keep-alive request's next fields with the names it holds take their
// nodes' places; any other set of names changes nothing.
TEST(Rest_request_header, refreshed_fields_keep_their_nodes_and_only_the_same_names_refresh)
{
    Request_from_target request("/");
    request.Set("X-Host", "a");
    request.Set("Accept", "b");
    const void* host = &request.FindField("X-Host")->second;
    // A number that must stay the same across a refresh, as values change but names and nodes do
    // not.
    const std::uint64_t layout = request.FieldLayout();
    std::vector<Parsed_field> same = {{"X-Host", "c"}, {"Accept", "d"}};
    ASSERT_TRUE(request.RefreshFields(same));
    EXPECT_EQ(request.ToString(), "Accept: d\nX-Host: c\n");
    EXPECT_EQ(&request.FindField("X-Host")->second, host);
    EXPECT_EQ(request.FieldLayout(), layout);
    // Each list is copied because a refresh may move values out of it. The lists are too short,
    // right in count but with one name twice, differing in case, and too long. The second shows
    // that comparing counts is not enough.
    for (std::vector<Parsed_field> other : std::vector<std::vector<Parsed_field>>{
             {{"X-Host", "x"}},
             {{"X-Host", "x"}, {"X-Host", "y"}},
             {{"x-host", "x"}, {"Accept", "y"}},
             {{"X-Host", "x"}, {"Accept", "y"}, {"Z", "z"}}}) {
        EXPECT_FALSE(request.RefreshFields(other)) << other.size();
        // The first name matches in three of the four lists, so the names must be compared in full
        // before a value is written. Otherwise "x" would show here.
        EXPECT_EQ(request.ToString(), "Accept: d\nX-Host: c\n");
        // The caller's values are untouched after a refusal, so the same list can still be stored
        // by other means.
        EXPECT_EQ(other.front().value, "x");
    }
}

// The same for a single field (a Host alone, as most requests send), which
// takes the map's only node without a search.
TEST(Rest_request_header, a_single_refreshed_field_keeps_its_node_and_only_its_name_refreshes)
{
    Request_from_target request("/");
    request.Set("X-Host", "a");
    const void* node = &request.FindField("X-Host")->second;
    const std::uint64_t layout = request.FieldLayout();
    struct Case {
        const char* name;
        const char* value;
        bool refreshed;
        bool changed;
        const char* fields;
    };
    // The rows build on each other: the second sets "b", which the refused ones must leave in
    // place. Their names differ from the held one in case, in length and in the first letter.
    for (const Case& c : std::vector<Case>{{"X-Host", "a", true, false, "X-Host: a\n"},
                                           {"X-Host", "b", true, true, "X-Host: b\n"},
                                           {"x-host", "c", false, false, "X-Host: b\n"},
                                           {"X-Hos", "c", false, false, "X-Host: b\n"},
                                           {"Y-Host", "c", false, false, "X-Host: b\n"}}) {
        std::vector<Parsed_field> fields = {{c.name, c.value}};
        // Starts as the opposite of what is expected, so the check below passes only if
        // RefreshFields really wrote the flag. After a refusal the flag is not looked at.
        bool changed = !c.changed;
        EXPECT_EQ(request.RefreshFields(fields, &changed), c.refreshed) << c.name << c.value;
        if (c.refreshed) {
            EXPECT_EQ(changed, c.changed) << c.name << c.value;
        }
        EXPECT_EQ(request.ToString(), c.fields) << c.name << c.value;
        EXPECT_EQ(&request.FindField("X-Host")->second, node);
        EXPECT_EQ(request.FieldLayout(), layout);
    }
}

TEST(Rest_request_header, a_target_parsed_in_place_is_the_uri_the_builder_gives)
{
    // The targets cover a plain path, dot segments with escapes, query and fragment, an absolute
    // URI with user and port, an empty text and one that begins with an authority.
    for (const std::string target : {"/json", "/a/../b/?x=1&y=%41#f", "http://u@h:8080/p%20q?k", "", "//h/x"}) {
        const Uri built = Uri::Builder(target).ToUri();
        const Request_from_target request(target);
        EXPECT_EQ(request.GetUri().ToString(true), built.ToString(true)) << target;
        EXPECT_EQ(request.GetUri().ToString(false), built.ToString(false)) << target;
        EXPECT_EQ(request.GetUri().GetPath().GetSegments().size(), built.GetPath().GetSegments().size()) << target;
        EXPECT_EQ(request.GetUri().GetQuery().ToString(false), built.GetQuery().ToString(false)) << target;
    }
    const std::string refused = "/a b";
    // The two messages are compared with each other and not with a fixed text, so both ways of
    // parsing must treat the bad target alike.
    EXPECT_EQ(refusal([&] { Request_from_target request(refused); }),
              refusal([&] { Uri::Builder(refused).ToUri(); }));
}

TEST(Rest_reply_header, status_and_reason)
{
    const Uri uri = Uri::Builder("http://h/").ToUri();
    EXPECT_EQ(ReplyHeader(404, uri).GetReason(), "Not Found");
    EXPECT_EQ(ReplyHeader(306, uri).GetReason(), "");
    // A code the table does not know is a valid status without a reason.
    EXPECT_EQ(ReplyHeader(299, uri).GetReason(), "");
    EXPECT_EQ(ReplyHeader(599, uri).GetStatus(), 599);
    // Valid codes run from 100 to 599. 99 and 600 lie just outside, and 65535 is the largest value
    // the type holds.
    for (const std::uint16_t bad : {0, 99, 600, 1000, 65535}) {
        EXPECT_EQ(refusal([&] { ReplyHeader(bad, uri); }), "Invalid status code given") << bad;
        EXPECT_EQ(refusal([&] { ReplyHeader(bad, "x", uri); }), "Invalid status code given") << bad;
    }

    ReplyHeader reply(200, uri);
    reply.SetStatus(500);
    EXPECT_EQ(reply.GetReason(), "Internal Server Error");
    EXPECT_EQ(refusal([&] { reply.SetStatus(700); }), "Invalid status code given");
    // A refused status leaves the old one in place, so the check has to come before the store.
    EXPECT_EQ(reply.GetStatus(), 500);
    reply.SetReason("Mine");
    // A reason set by SetReason survives a later change of status. One given to the constructor
    // does not, as the change from 201 to 202 further down shows.
    reply.SetStatus(404);
    EXPECT_EQ(reply.GetStatus(), 404);
    EXPECT_EQ(reply.GetReason(), "Mine");

    // A reason cannot end the status line early.
    for (const std::string& bad : {std::string("OK\r\nSet-Cookie: a=1"), std::string("OK\n"), std::string("O\0K", 3),
                                  std::string("\x7f")}) {
        EXPECT_EQ(refusal([&] { reply.SetReason(bad); }), "Reason phrase holds a control character") << bad;
        EXPECT_EQ(refusal([&] { ReplyHeader(200, bad, uri); }), "Reason phrase holds a control character") << bad;
    }
    EXPECT_EQ(reply.GetReason(), "Mine");
    // A tab is the one control character let through here, and bytes above 127, as in UTF-8 text,
    // pass as well.
    reply.SetReason("Tab\tand \xc3\xa9");
    EXPECT_EQ(reply.GetReason(), "Tab\tand \xc3\xa9");

    ReplyHeader given(201, "Made", uri);
    EXPECT_EQ(given.GetReason(), "Made");
    given.SetStatus(202);
    EXPECT_EQ(given.GetReason(), "Accepted");

    const RequestHeader request(uri, RequestMethod::kPost);
    EXPECT_EQ(request.GetMethod(), RequestMethod::kPost);
    EXPECT_EQ(request.GetUri(), uri);
}

// A reply that reads the URI of the request it answers, as the server's does.
class Reply_reading_its_request : public ReplyHeader {
public:
    // LastingUri makes the reply refer to the caller's URI instead of holding one, so that URI
    // must outlive the reply or be replaced by an assignment.
    explicit Reply_reading_its_request(const Uri& uri) : ReplyHeader(200, LastingUri{uri}) {}
};

TEST(Rest_reply_header, a_reply_reading_a_lasting_uri_hands_its_copies_their_own)
{
    // Held in an optional so that the test can end the URI's life while the replies live on.
    std::optional<Uri> uri(Uri::Builder("http://h/a/b?x=1").ToUri());
    Reply_reading_its_request reply(*uri);
    // Compares addresses, not contents: an equal copy would not do here.
    EXPECT_EQ(&reply.GetUri(), &*uri);
    EXPECT_EQ(reply.GetReason(), "OK");

    ReplyHeader copied(reply);
    // The cast to the base makes this a plain ReplyHeader move. Even a move may not pass the
    // reference on, because the new header can outlive the URI.
    ReplyHeader moved(std::move(static_cast<ReplyHeader&>(reply)));
    ReplyHeader assigned(204, Uri::Builder("http://other/").ToUri());
    assigned = static_cast<const ReplyHeader&>(copied);
    ReplyHeader move_assigned(204, Uri::Builder("http://other/").ToUri());
    Reply_reading_its_request second(*uri);
    move_assigned = std::move(static_cast<ReplyHeader&>(second));
    // Assigned to, a reply reading a lasting URI holds its own from then on.
    Reply_reading_its_request assigned_to(*uri);
    const ReplyHeader other(204, Uri::Builder("http://other/c").ToUri());
    // Assigned through the base so that ReplyHeader's own assignment runs. It must replace the
    // reference and not write through it into the request's URI.
    static_cast<ReplyHeader&>(assigned_to) = other;
    Reply_reading_its_request move_assigned_to(*uri);
    ReplyHeader source(204, Uri::Builder("http://other/d").ToUri());
    static_cast<ReplyHeader&>(move_assigned_to) = std::move(source);
    uri.reset();  // every one of these outlives the request's URI
    for (const ReplyHeader* header : {&copied, &moved, &assigned, &move_assigned}) {
        EXPECT_EQ(header->GetUri().ToString(false), "http://h/a/b?x=1");
        // The query is read on its own as well, since a part that still pointed into the old URI
        // could go unnoticed in the full text.
        EXPECT_EQ(header->GetUri().GetQuery().ToString(false), "x=1");
    }
    EXPECT_EQ(assigned_to.GetUri().ToString(false), "http://other/c");
    EXPECT_EQ(move_assigned_to.GetUri().ToString(false), "http://other/d");
}

TEST(Rest_reply_header, status_table_holds_the_known_codes)
{
    const StatusMap& map = GetStatusMap();
    // Pins the size of the table, so adding or removing a code means changing this number too.
    EXPECT_EQ(map.size(), 61u);
    const std::pair<std::uint16_t, const char*> spots[] = {
        {100, "Continue"},          {208, "Already Reported"}, {226, "IM Used"},
        {308, "Permanent Redirect"}, {418, "I'm a teapot"},     {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, text] : spots) {
        // at() throws for a code that is missing, so an absent entry fails the test as surely as a
        // wrong text.
        EXPECT_EQ(map.at(code), text) << code;
    }
    EXPECT_EQ(map.count(509), 0u);
    EXPECT_EQ(map.count(420), 0u);
}

} // namespace
} // namespace ara::rest
