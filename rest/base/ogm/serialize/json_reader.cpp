/*
 * Builds an object graph from JSON text as the parser reports it, without a document tree in
 * between. read() gives the SAX parser a Graph_builder, whose callbacks keep a stack of the
 * objects and arrays still open. A finished value goes through complete() into the innermost of
 * them, and the outermost object becomes the root that take_root() hands over. A callback that
 * returns false ends the parse and leaves its reason in m_error, which read() throws as a
 * SerializationException.
 */
#include "json_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "../make_as.h"

namespace ara::rest::serialize::impl {
namespace {

using json = nlohmann::json;

// One object or array being read. An object's members wait here until its
// end, where they are sorted by name and a repeated name keeps its first
// value; an array's elements go straight into the node.
struct Frame {
    // One of object and array is set when the frame is opened; complete() tells the kind of the
    // frame by testing object.
    Pointer<ogm::Object> object;
    Pointer<ogm::Array> array;
    std::vector<std::pair<std::string, Pointer<ogm::Value>>> members;
    // The name read last, waiting for its value. Each frame has its own, so the names inside a
    // nested object do not overwrite the one its parent waits with.
    std::string key;
};

class Graph_builder {
public:
    explicit Graph_builder(Allocator* allocator) : m_allocator(allocator) {}

    bool null() { return place(Pointer<ogm::Value>(), "null"); }
    bool boolean(bool value) { return place(value_of<ogm::Bool>(value), "a boolean"); }
    // The parser reports negative integers here; those without a sign go to number_unsigned.
    bool number_integer(json::number_integer_t value)
    {
        return place(value_of<ogm::Int>(static_cast<long>(value)), "a number");
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        // 9223372036854775807 still passes and 9223372036854775808 is refused; the cast below
        // would turn the latter negative.
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail("JSON integer " + std::to_string(value) + " is outside the signed 64-bit range");
        }
        return place(value_of<ogm::Int>(static_cast<long>(value)), "a number");
    }
    // The parser reads an integer literal that does not fit 64 bits as a
    // float; that would lose digits, so it is refused like any integer out
    // of range.
    bool number_float(json::number_float_t value, const std::string& literal)
    {
        // 100000000000000000000 has no point or exponent and is refused, while 1e20, the same
        // value, is written as a real and is kept as one.
        if (literal.find_first_of(".eE") == std::string::npos) {
            return fail("JSON integer " + literal + " is outside the signed 64-bit range");
        }
        if (!std::isfinite(value)) {
            return fail("JSON number " + literal + " is outside the range of a double");
        }
        return place(value_of<ogm::Real>(static_cast<long double>(value)), "a number");
    }
    bool string(std::string& value) { return place(value_of<ogm::String>(value), "a string"); }
    bool binary(json::binary_t&) { return fail("JSON text holds binary data"); }

    bool start_object(std::size_t)
    {
        if (!enter()) {
            return false;
        }
        m_frames.emplace_back();
        m_frames.back().object = MakePointer<ogm::Object>(m_allocator);
        return true;
    }
    bool key(std::string& name)
    {
        m_frames.back().key = std::move(name);
        return true;
    }
    bool end_object()
    {
        Frame& frame = m_frames.back();
        auto& members = frame.members;
        // The sort must be stable: equal names then stay in the order of the text, so the first of
        // a run is the one read first. {"b":1,"a":2,"b":3} becomes a:2, b:1, b:3, and the loop
        // drops b:3.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0 && members[i].first == members[i - 1].first) {
                continue;
            }
            // Only the value is moved out. The name has to stay, because the next turn compares
            // its own name with it.
            frame.object->Append(MakePointer<ogm::Field>(m_allocator, members[i].first, std::move(members[i].second)));
        }
        if (m_frames.size() == 1) {
            m_root = std::move(frame.object);
            m_frames.pop_back();
            return true;
        }
        // The order matters: the node is taken out before the pop destroys its frame, and the pop
        // comes before complete(), which takes the last frame for the parent.
        Pointer<ogm::Value> done = ogm::impl::AsBase<ogm::Value>(std::move(frame.object), m_allocator);
        m_frames.pop_back();
        return complete(std::move(done));
    }
    bool start_array(std::size_t)
    {
        if (!enter()) {
            return false;
        }
        m_frames.emplace_back();
        m_frames.back().array = MakePointer<ogm::Array>(m_allocator);
        return true;
    }
    bool end_array()
    {
        Pointer<ogm::Value> done = ogm::impl::AsBase<ogm::Value>(std::move(m_frames.back().array), m_allocator);
        m_frames.pop_back();
        if (m_frames.empty()) {
            // The top is an empty array (place() refused any element): an
            // empty object.
            m_root = MakePointer<ogm::Object>(m_allocator);
            return true;
        }
        return complete(std::move(done));
    }
    // Syntax errors arrive here as a call, not as a throw; returning false makes sax_parse return
    // false as well.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure)
    {
        return fail(failure.what());
    }

    // Empty after a top-level null. The root is moved out, so a second call would find nothing.
    Pointer<ogm::Object> take_root() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

private:
    template <typename T, typename... Args>
    Pointer<ogm::Value> value_of(Args&&... args)
    {
        return ogm::impl::MakeAs<T, ogm::Value>(m_allocator, std::forward<Args>(args)...);
    }

    // Called before a frame is pushed, so with a limit of 512 the 512th level opens while 511
    // frames are on the stack, and the 513th is refused.
    bool enter()
    {
        if (m_frames.size() >= JSONSerializer::kMaxDepth) {
            return fail("JSON nesting deeper than " + std::to_string(JSONSerializer::kMaxDepth) + " levels");
        }
        return true;
    }

    // A scalar or null: at the top only null is accepted (no object).
    bool place(Pointer<ogm::Value> value, const char* what)
    {
        if (m_frames.empty()) {
            // A null comes as an empty pointer, which is how it is told from a scalar here; m_root
            // then stays empty.
            if (value) {
                return fail(std::string("JSON text is ") + what + ", not an object");
            }
            return true;
        }
        return complete(std::move(value));
    }

    // Into the innermost open object or array.
    bool complete(Pointer<ogm::Value> value)
    {
        Frame& frame = m_frames.back();
        if (frame.object) {
            frame.members.emplace_back(std::move(frame.key), std::move(value));
            return true;
        }
        // A lone frame that is not an object is a top-level array. [1] fails at its 1, [{}] when
        // the inner object ends.
        if (m_frames.size() == 1) {
            return fail("JSON text is an array, not an object");
        }
        frame.array->Append(std::move(value));
        return true;
    }

    // Returns false so that a callback can pass the result straight on to the parser.
    bool fail(std::string error)
    {
        m_error = std::move(error);
        return false;
    }

    Allocator* m_allocator;
    // The innermost open object or array is last; empty before the top value opens and after it
    // closes.
    std::vector<Frame> m_frames;
    Pointer<ogm::Object> m_root;
    std::string m_error;
};

template <typename Input>
Pointer<ogm::Object> read(Input&& input, bool strict)
{
    Graph_builder builder(GetDefaultAllocator());
    bool parsed;
    try {
        // With strict set, anything but white space after the value is a parse error; without it
        // the parser stops behind the value.
        parsed = json::sax_parse(std::forward<Input>(input), &builder, json::input_format_t::json, strict);
    } catch (const std::exception& failure) {
        throw SerializationException(failure.what());
    }
    if (!parsed) {
        throw SerializationException(builder.error());
    }
    return builder.take_root();
}

} // namespace

Pointer<ogm::Object> read_json(const std::string& text)
{
    return read(text, true);
}

Pointer<ogm::Object> read_json(std::istream& in)
{
    return read(in, false);
}

} // namespace ara::rest::serialize::impl
