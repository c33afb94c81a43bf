// Our JSON text compared byte for byte with two independent writers:
// Python's json module (json.dumps with sort_keys=True, separators (',',
// ':'), ensure_ascii=False) and jq -cS, over the checked-in corpus and over
// documents Python generates at random. Where the three differ by design,
// the difference is pinned here:
// - a repeated member keeps its first value here; both references keep the
//   last (Python is given a first-wins object_pairs_hook for the comparison);
// - integers outside the signed 64-bit range are refused here; Python keeps
//   them, jq rounds them to a double;
// - jq writes every number through a double and without ".0", so it is
//   compared only on files whose numbers it keeps, and it nests 128 levels
//   at most.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/rest/serialize/json_serializer.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace ara::rest::serialize {
namespace {

const std::string kCorpus = NX_JSON_CORPUS_DIR;
const std::string kPython = "/usr/bin/python3";

const char* const kPythonCanonical = R"(
import json, sys
def first_wins(pairs):
    d = {}
    for k, v in pairs:
        d.setdefault(k, v)
    return d
hook = first_wins if sys.argv[2] == "first" else None
doc = json.load(open(sys.argv[1], encoding="utf-8"), object_pairs_hook=hook)
sys.stdout.write(json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False))
)";

struct Outcome {
    bool ok = false;
    std::string output;
};

Outcome run(const std::vector<std::string>& arguments)
{
    nx::testing::Child_process::Options options;
    options.add_environment = {"PYTHONIOENCODING=utf-8", "LC_ALL=C.UTF-8"};
    nx::testing::Child_process child(arguments, options);
    Outcome result;
    result.ok = child.wait_for_exit(std::chrono::seconds(60)) && child.exited_with(0);
    result.output = child.output();
    if (!result.ok) {
        ADD_FAILURE() << arguments[0] << " failed: " << child.errors();
    }
    return result;
}

std::string python(const std::string& path, const std::string& duplicates)
{
    return run({kPython, "-c", kPythonCanonical, path, duplicates}).output;
}

std::string jq(const std::string& jq_path, const std::string& path)
{
    std::string out = run({jq_path, "-cS", ".", path}).output;
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

std::string ours(const std::string& path)
{
    return JSONSerializer().Serialize(JSONSerializer().Deserialize(nx::testing::read_file(path)));
}

std::string missing_references()
{
    if (!nx::testing::exists(kPython)) {
        return kPython + " is not installed";
    }
    if (nx::testing::find_program("jq").empty()) {
        return "jq is not installed";
    }
    return "";
}

TEST(JsonReference, CorpusEqualsPythonAndJq)
{
    NX_SKIP_IF_MISSING(missing_references());
    const std::string jq_path = nx::testing::find_program("jq");
    struct Entry {
        const char* file;
        bool jq_too;
    };
    for (const Entry& e : {Entry{"objects.json", true}, Entry{"deep.json", true}, Entry{"duplicate.json", false},
                           Entry{"numbers_exact.json", false}, Entry{"deep_near_bound.json", false}}) {
        const std::string path = kCorpus + "/" + e.file;
        const std::string text = ours(path);
        EXPECT_EQ(text, python(path, "first")) << e.file;
        if (e.jq_too) {
            EXPECT_EQ(text, jq(jq_path, path)) << e.file;
        }
    }
}

TEST(JsonReference, MandatedDivergencesHoldAsListed)
{
    NX_SKIP_IF_MISSING(missing_references());
    const std::string jq_path = nx::testing::find_program("jq");
    const std::string duplicate = kCorpus + "/duplicate.json";
    const std::string last_wins = R"({"a":"second","b":{"x":[2],"y":3},"c":[{"k":2}]})";
    EXPECT_EQ(python(duplicate, "last"), last_wins);
    EXPECT_EQ(jq(jq_path, duplicate), last_wins);
    EXPECT_EQ(ours(duplicate), R"({"a":"first","b":{"x":1,"y":3},"c":[{"k":1}]})");

    const std::string big = kCorpus + "/big_unsigned.json";
    EXPECT_EQ(python(big, "first"), R"({"big":18446744073709551615,"ok":9223372036854775807})");
    EXPECT_THROW(ours(big), SerializationException);
}

// Random documents from Python: unsorted members, any code point outside the
// surrogates (control characters too), doubles of any finite bit pattern,
// 64-bit integers, nesting; written with and without ASCII escapes. One more
// holds 12000 reals of every scale, for the number format alone.
TEST(JsonReference, RandomDocumentsEqualPython)
{
    NX_SKIP_IF_MISSING(missing_references());
    const char* generator = R"(
import json, random, struct, sys
rng = random.Random(36105)
def text():
    out = []
    for _ in range(rng.randrange(0, 12)):
        kind = rng.randrange(4)
        if kind == 0: c = rng.randrange(0, 0x80)
        elif kind == 1: c = rng.randrange(0x80, 0x800)
        elif kind == 2: c = rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)])
        else: c = rng.randrange(0x10000, 0x110000)
        out.append(chr(c))
    return "".join(out)
def real_bits():
    while True:
        x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if x == x and abs(x) != float("inf"):
            return x
def real():
    return real_bits() if rng.random() < 0.5 else round(rng.uniform(-1e6, 1e6), rng.randrange(0, 8))
def value(depth):
    kind = rng.randrange(9 if depth < 6 else 6)
    if kind == 0: return None
    if kind == 1: return rng.random() < 0.5
    if kind == 2: return rng.randrange(-2**63, 2**63)
    if kind == 3: return rng.randrange(-1000, 1000)
    if kind == 4: return real()
    if kind == 5: return text()
    if kind in (6, 7): return {text(): value(depth + 1) for _ in range(rng.randrange(0, 6))}
    return [value(depth + 1) for _ in range(rng.randrange(0, 6))]
pairs = []
for i in range(300):
    doc = {text(): value(1) for _ in range(rng.randrange(0, 8))}
    given = json.dumps(doc, ensure_ascii=(i % 2 == 0), indent=(None if i % 3 else 1))
    pairs.append([given, json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False)])
reals = {"bits": [real_bits() for _ in range(4000)], "decimal": [round(rng.uniform(-1e9, 1e9), rng.randrange(0, 12)) for _ in range(4000)],
         "scale": [rng.uniform(1, 10) * 10.0 ** rng.randrange(-30, 30) for _ in range(4000)]}
pairs.append([json.dumps(reals), json.dumps(reals, sort_keys=True, separators=(",", ":"))])
sys.stdout.write(json.dumps(pairs))
)";
    Outcome generated = run({kPython, "-c", generator});
    ASSERT_TRUE(generated.ok);
    nlohmann::json pairs = nlohmann::json::parse(generated.output);
    ASSERT_EQ(pairs.size(), 301U);
    int mismatches = 0;
    for (const auto& pair : pairs) {
        const std::string given = pair[0];
        const std::string expected = pair[1];
        const std::string text = JSONSerializer().Serialize(JSONSerializer().Deserialize(given));
        if (text != expected && ++mismatches <= 3) {
            ADD_FAILURE() << "given    " << given << "\nexpected " << expected << "\nours     " << text;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace ara::rest::serialize
