// The plug-ins as diagmand sees them before any service is found, in a
// process without the communication runtime: their exports, identifier
// tables and objects, their answers without a service, and the binding of
// libdiagext_flash, which only a host with the runtime can load.

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "oz/dm/foundation/extension/byte_codec.h"
#include "oz/dm/foundation/extension/extension_data_identifier.h"
#include "oz/dm/foundation/extension/extension_routine_control.h"

namespace {

using namespace oz::dm::foundation::extension;
using Bytes = std::vector<std::uint8_t>;
using Ids = std::vector<std::uint16_t>;

// One row per plug-in drives both the binding and the object tests. The id lists are compared
// element by element with what the plug-in reports, so their order counts. An empty list means the
// plug-in exports no construct and destroy pair for that kind, and the tests must not look those
// up.
struct Plugin {
    const char* path;
    Ids dids;
    Ids rids;
    bool links_runtime;
};

const std::vector<Plugin> plugins{
    {DIAGEXT_KEYS, {0x2C60, 0x2C57, 0x2C56, 0x2C55}, {0xC00B, 0xC00C, 0xC00D, 0xC00F, 0xC00A, 0x0648}, true},
    {DIAGEXT_FLASH, {}, {0x0202, 0xFF01, 0x0203, 0xC00E, 0xFF00, 0xC010}, false},
    {DIAGEXT_PROTECT, {0x0174}, {0xC004, 0xC005, 0xC007, 0xC008, 0xC009}, true},
    {DIAGEXT_EMMC, {0x17F0, 0x17F2}, {}, true},
};

// Failures are reported with EXPECT because a function that returns a value cannot use ASSERT.
// After a failed command the caller still gets whatever was printed.
std::string run(const std::vector<std::string>& command)
{
    nx::testing::Child_process child(command);
    EXPECT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(0)) << child.errors();
    return child.output();
}

// In a fresh run of this case alone: no other case has brought libcomrt in,
// whatever order the cases run in.
TEST(Diagext_binding, flash_cannot_be_loaded_by_a_process_without_the_runtime)
{
    EXPECT_EQ(nx::testing::run_in_fresh_process([]() -> std::string {
                  // RTLD_NOW makes dlopen resolve all symbols at once, so an absent runtime fails
                  // the load itself. Lazy binding could let the load succeed and put the failure
                  // off to the first call.
                  void* handle = dlopen(DIAGEXT_FLASH, RTLD_NOW | RTLD_LOCAL);
                  if (handle != nullptr) {
                      dlclose(handle);
                      return "loaded without a communication runtime";
                  }
                  // Only an undefined symbol counts as the expected refusal. Any other reason,
                  // such as a wrong path, comes back as the loader's own text, so the comparison
                  // fails and shows it.
                  const std::string error = dlerror();
                  return error.find("undefined symbol") != std::string::npos ? "" : error;
              }),
              "");
}

TEST(Diagext_binding, only_the_entry_points_are_exported_and_only_flash_leaves_the_runtime_to_its_host)
{
    for (const auto& plugin : plugins) {
        SCOPED_TRACE(plugin.path);
        std::set<std::string> expected{"get_did_info", "get_rid_info"};
        // A plug-in exports a pair only for the kinds it has. Flash has routines but no DIDs, so
        // four names are expected of it, while keys has both kinds and six names.
        if (!plugin.dids.empty()) {
            expected.insert({"construct_extension_did", "destroy_extension_did"});
        }
        if (!plugin.rids.empty()) {
            expected.insert({"construct_extension_rid", "destroy_extension_rid"});
        }
        std::set<std::string> exported;
        std::istringstream lines(run({"/usr/bin/nm", "-D", "--defined-only", plugin.path}));
        for (std::string line; std::getline(lines, line);) {
            // The name is the last column of an nm line: "0000000000001139 T get_did_info" yields
            // get_did_info. In a line without a space, npos + 1 wraps to 0 and the whole line is
            // taken.
            exported.insert(line.substr(line.rfind(' ') + 1));
        }
        // Comparing whole sets also catches a helper symbol that leaks out of a plug-in, not just
        // a missing entry point.
        EXPECT_EQ(exported, expected);

        // The DT_NEEDED entries. The runtime plug-ins need libcomrt; flash
        // takes it from its host and needs no other library of the platform
        // either. Whether the others also name the log library they do not
        // call is the linker's --as-needed choice (kept off under the
        // sanitizers), not theirs.
        std::set<std::string> needed;
        std::istringstream entries(run({"/usr/bin/readelf", "-d", plugin.path}));
        for (std::string line; std::getline(entries, line);) {
            // The tag is checked first because other entries, such as the SONAME, carry brackets
            // too. With '[' at 10 and ']' at 22, the length is 22 - 10 - 1 = 11, which is exactly
            // libcomrt.so.
            const auto open = line.find("(NEEDED)") == std::string::npos ? std::string::npos : line.find('[');
            if (open != std::string::npos) {
                needed.insert(line.substr(open + 1, line.find(']', open) - open - 1));
            }
        }
        // Without this check, unreadable readelf output would let the flash row pass, since it
        // only asserts that libraries are absent.
        EXPECT_FALSE(needed.empty()) << "no DT_NEEDED entries read";
        EXPECT_EQ(needed.contains("libcomrt.so"), plugin.links_runtime);
        if (!plugin.links_runtime) {
            EXPECT_FALSE(needed.contains("libara_log.so"));
        }
    }
}

// Owns one dlopen handle. It must outlive the function pointers and objects obtained through it,
// because their code lives in the library. When the constructor throws, the destructor does not
// run, so dlclose never sees a null handle.
class Loaded {
public:
    explicit Loaded(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle == nullptr) {
            throw std::runtime_error(dlerror());
        }
    }
    ~Loaded() { dlclose(handle); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    // F is the plain function type, and nothing checks it against the real symbol. An absent name
    // gives a null pointer, so ask only for entry points the plug-in's row promises.
    template <typename F>
    F* entry(const char* name) const
    {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }

private:
    void* handle;
};

// Copies the ids out, so the result does not depend on the library staying loaded. An empty table
// must come with a null pointer.
Ids table(const Loaded& library, const char* name)
{
    auto* info = library.entry<const std::uint16_t*(std::uint16_t*)>(name);
    // Starts nonzero so that an empty table is accepted only when the plug-in itself wrote 0.
    std::uint16_t count = 0xFFFF;
    const std::uint16_t* ids = info(&count);
    if (count == 0) {
        EXPECT_EQ(ids, nullptr);
        return {};
    }
    return Ids(ids, ids + count);
}

// Flash takes the runtime from its host: this process becomes one by making
// global the runtime that keys brings in (the binding test that needs a
// process without it runs in a fresh one).
TEST(Diagext_objects, tables_objects_and_answers_before_any_service_is_found)
{
    const std::map<std::string, std::string> meta{{"tester", "0e80"}};
    // Declared before the loop, so the runtime it brings in stays loaded until each plug-in, flash
    // included, has been closed.
    Loaded host(DIAGEXT_KEYS);
    for (const char* runtime : {"libcomrt.so", "libara_log.so"}) {
        // RTLD_NOLOAD loads nothing: it returns null unless the library is already present, and
        // otherwise RTLD_GLOBAL opens its symbols to libraries loaded later. This has to happen
        // before the loop reaches flash.
        ASSERT_NE(dlopen(runtime, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL), nullptr) << dlerror();
    }
    for (const auto& plugin : plugins) {
        SCOPED_TRACE(plugin.path);
        Loaded library(plugin.path);
        EXPECT_EQ(table(library, "get_did_info"), plugin.dids);
        EXPECT_EQ(table(library, "get_rid_info"), plugin.rids);
        if (!plugin.dids.empty()) {
            auto* construct = library.entry<Extension_data_identifier*(std::uint16_t)>("construct_extension_did");
            auto* destroy = library.entry<void(Extension_data_identifier*)>("destroy_extension_did");
            // 0x0175 and 0x17F1 sit right beside served DIDs, and 0xC004 is a routine of another
            // table, so a range check or mixed-up tables would show here.
            for (const std::uint16_t other : {0x0000, 0x0175, 0x17F1, 0xC004}) {
                EXPECT_EQ(construct(other), nullptr) << other;
            }
            destroy(nullptr);
            for (const auto did : plugin.dids) {
                SCOPED_TRACE(did);
                Extension_data_identifier* object = construct(did);
                ASSERT_NE(object, nullptr);
                // The marker byte shows that a failed read neither clears the caller's buffer nor
                // appends to it.
                Bytes data{0xAA};
                EXPECT_EQ(object->read(meta, data), 0x10);
                EXPECT_EQ(data, Bytes{0xAA});
                // A read-only DID refuses a write instead of claiming it.
                EXPECT_EQ(object->write(meta, data), 0x31);
                EXPECT_FALSE(object->cancel(meta));
                object->stop();
                destroy(object);
            }
        }
        if (!plugin.rids.empty()) {
            auto* construct = library.entry<Extension_routine_control*(std::uint16_t)>("construct_extension_rid");
            auto* destroy = library.entry<void(Extension_routine_control*)>("destroy_extension_rid");
            // 0xC006 lies in the gap between the served 0xC005 and 0xC007; the last two are DIDs,
            // which must not pass as routines.
            for (const std::uint16_t other : {0x0000, 0xC006, 0x0174, 0x2C55}) {
                EXPECT_EQ(construct(other), nullptr) << other;
            }
            destroy(nullptr);
            for (const auto rid : plugin.rids) {
                SCOPED_TRACE(rid);
                Extension_routine_control* object = construct(rid);
                ASSERT_NE(object, nullptr);
                Bytes empty;
                Bytes response;
                // The service is looked for before the option record.
                EXPECT_EQ(object->start(empty, meta, response), 0x10);
                EXPECT_TRUE(response.empty());
                EXPECT_FALSE(object->cancel(meta));
                destroy(object);
            }
        }
    }
}

TEST(Diagext_objects, a_routine_without_stop_or_results_methods_refuses_them_without_a_service)
{
    Loaded library(DIAGEXT_PROTECT);
    auto* construct = library.entry<Extension_routine_control*(std::uint16_t)>("construct_extension_rid");
    auto* destroy = library.entry<void(Extension_routine_control*)>("destroy_extension_rid");
    Extension_routine_control* lock = construct(0xC005);
    ASSERT_NE(lock, nullptr);
    Bytes request{0x01};
    Bytes response;
    // 0x12 instead of 0x10 shows that the missing method is noticed before any service is looked
    // for.
    EXPECT_EQ(lock->stop(request, {}, response), 0x12);
    EXPECT_EQ(lock->request_results(request, {}, response), 0x12);
    EXPECT_TRUE(response.empty());
    destroy(lock);
}

TEST(Diagext_codec, values_are_written_most_significant_byte_first)
{
    Bytes out;
    Serialize writer(out);
    writer.write_value(std::uint16_t{0x1234});
    writer.write_value(std::int32_t{-2});
    writer.write_value(std::uint64_t{1});
    writer.write_value(std::int8_t{-1});
    // Each value takes exactly the width of its type, with no padding or length: 2 + 4 + 8 + 1 =
    // 15 bytes. Negative numbers go out in two's complement, so the 32-bit -2 becomes FF FF FF FE.
    EXPECT_EQ(out, (Bytes{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF}));
}

TEST(Diagext_codec, a_short_read_throws_and_leaves_value_and_position)
{
    const std::map<std::string, std::string> meta{{"a", "b"}};
    // Seven bytes: the first 32-bit read takes 00 00 01 02, which is 258, and leaves three, one
    // too few for a second.
    Deserialize reader({0x00, 0x00, 0x01, 0x02, 0xAA, 0xBB, 0xCC}, meta);
    std::uint32_t value = 0;
    reader.deserialize(value);
    EXPECT_EQ(value, 258U);
    EXPECT_EQ(reader.remaining(), 3U);
    value = 7;
    EXPECT_THROW(reader.deserialize(value), std::out_of_range);
    EXPECT_EQ(value, 7U);
    EXPECT_EQ(reader.remaining(), 3U);
    std::int16_t signed_value = 0;
    // Reading AA BB here proves that the failed read consumed nothing. As a signed 16-bit value it
    // is negative, -21829.
    reader.deserialize(signed_value);
    EXPECT_EQ(signed_value, static_cast<std::int16_t>(0xAABB));
    // Addresses are compared, not contents: the reader refers to the caller's map, which therefore
    // has to outlive it.
    EXPECT_EQ(&reader.get_meta_info(), &meta);
}

} // namespace
