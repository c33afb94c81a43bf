// nx_test_case_check <results file> <case> <suite entry>
// The ctest entry of one test case: reads what the process that ran the
// case's whole suite wrote about it (see test_main.cpp) and exits 0 when it
// passed, 77 when it was skipped, 1 otherwise, printing its messages.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int skipped_status = 77;

// Turns a backslash followed by n into a newline, and a backslash before any other character into
// that character, so two backslashes give one. A lone backslash at the very end is kept.
std::string unescaped(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            result += text[i] == 'n' ? '\n' : text[i];
        } else {
            result += text[i];
        }
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: nx_test_case_check <results file> <case> <suite entry>\n");
        return 2;
    }
    const std::string name = argv[2];
    const std::string suite = argv[3];
    std::ifstream results(argv[1]);
    if (!results) {
        std::printf("%s: no results: \"%s\" did not run or ended before its first case; see its output\n", name.c_str(),
                    suite.c_str());
        return 1;
    }
    bool started = false;
    bool done = false;
    std::string verdict;
    std::vector<std::string> messages;
    const std::string start = "start\t" + name;
    // The closing tab keeps a case from matching a longer name: "A.b" must not take the lines of
    // "A.bc". The start line has nothing after the name and is compared whole.
    const std::string end = "end\t" + name + '\t';
    const std::string message = "msg\t" + name + '\t';
    for (std::string line; std::getline(results, line);) {
        if (line == start) {
            started = true;
        } else if (line.starts_with(end)) {
            verdict = line.substr(end.size());
        } else if (line.starts_with(message)) {
            messages.push_back(unescaped(line.substr(message.size())));
        } else if (line == "done") {
            done = true;
        }
    }
    // Printed before the verdict is looked at, so messages of passed and skipped cases show as
    // well.
    for (const auto& text : messages) {
        std::printf("%s\n", text.c_str());
    }
    if (verdict == "pass") {
        return 0;
    }
    if (verdict == "skip") {
        std::printf("%s: skipped\n", name.c_str());
        return skipped_status;
    }
    // Without a verdict the markers tell how far the suite came. A start line alone means the run
    // broke off inside this case; "done" without a start means the suite finished without it;
    // neither means it ended earlier.
    if (verdict == "fail") {
        std::printf("%s: failed; the whole output is that of \"%s\"\n", name.c_str(), suite.c_str());
    } else if (started) {
        std::printf("%s: started but never ended: \"%s\" crashed or hung in it; see its output\n", name.c_str(),
                    suite.c_str());
    } else if (done) {
        std::printf("%s: not run by \"%s\" (no longer in the program?)\n", name.c_str(), suite.c_str());
    } else {
        std::printf("%s: not reached: \"%s\" ended before it; see its output\n", name.c_str(), suite.c_str());
    }
    return 1;
}
