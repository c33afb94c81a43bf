// Any bytes as an inflated archive, through the tar stage into a fresh
// stage folder: the stream ends good or bad, never otherwise, and nothing
// appears beside the stage folder, whatever names, kinds and sizes the
// headers claim.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "pkg/tar_inflater.h"
#include "pkg/tar_stream.h"

namespace {

// A private folder holding only "stage", removed at exit.
struct Sandbox {
    std::string root;
    std::string stage;
    Sandbox()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ucm_tar_fuzz_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            __builtin_trap();
        }
        root = pattern;
        stage = root + "/stage";
    }
    ~Sandbox()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Sandbox& sandbox()
{
    static Sandbox made;
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& box = sandbox();
    std::error_code ignored;
    std::filesystem::remove_all(box.stage, ignored);
    std::filesystem::create_directory(box.stage);
    {
        ara::ucm::io::Tar_inflating_ostream tar(std::make_unique<ara::ucm::pkg::Tar_inflater>(box.stage));
        tar.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        tar.flush();
        static_cast<void>(tar.is_at_end());
    }
    for (const auto& entry : std::filesystem::directory_iterator(box.root)) {
        if (entry.path().filename() != "stage") {
            __builtin_trap();
        }
    }
    return 0;
}
