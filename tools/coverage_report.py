#!/usr/bin/env python3
"""Reads a coverage build's gcovr JSON and CMake's code model and prints, per
library and program, the functions and source lines that no test ran.

    coverage_report.py SOURCE_ROOT BUILD_DIR GCOVR_JSON [--out FILE]

Test, fuzz and benchmark code and the shared test kit are left out: the
report is about what the tests run, not about the tests. A file is counted
for the deliverable that compiles it; code of an object library counts for
the shared library its objects go into, a header for the deliverable whose
sources lie nearest to it. It is a reading, not a gate: it always exits 0
once it could read its inputs.
"""

import argparse
import collections
import glob
import json
import os
import re
import sys

# What is test code by its path: test programs and their fixtures, the test
# kit, fuzz harnesses, benchmarks, test doubles and peers.
TEST_CODE = re.compile(
    r"(^|/)(testing|bench|tests?|cmake)/"
    r"|_test\.(cpp|h)$|_tests?_support\.(cpp|h)$|_test_.*\.(cpp|h)$|_fuzz\.cpp$|_fixture\.(cpp|h)$"
    r"|(^|/)test_[^/]*\.(cpp|h)$"
)


def load_code_model(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    models = glob.glob(os.path.join(reply, "codemodel-v2-*.json"))
    if not models:
        sys.exit(f"coverage_report: no CMake code model in {reply} (configure with the file API query)")
    model = json.load(open(models[0]))
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        targets[entry["name"]] = json.load(open(os.path.join(reply, entry["jsonFile"])))
    return targets


def is_test_target(name):
    return bool(re.search(r"(_test$|_test_|fuzz|_peer$|_double$|_probe$|_fake_|^nx_test|testkit|_fixture|"
                          r"_plugin_[ab]$|_extension_[ab]$|_user_[ab]$|_abi_|test_app|test_host|test_daemon|"
                          r"test_client|test_reader|test_plugin|test_routines|test_shutdown|conformance|"
                          r"link_module|token_module|token_standin|fake_daemon|fake_diagnostic)", name))


def owners_of_sources(targets):
    """Maps each product source file (relative to the source root) to the
    deliverables that compile it."""
    object_owner = {}
    for name, target in targets.items():
        if target["type"] not in ("SHARED_LIBRARY", "MODULE_LIBRARY", "EXECUTABLE", "STATIC_LIBRARY"):
            continue
        for source in target.get("sources", []):
            match = re.search(r"CMakeFiles/([^/]+)\.dir/", source["path"])
            if source["path"].endswith(".o") and match and match.group(1) in targets:
                if not is_test_target(name):
                    object_owner.setdefault(match.group(1), name)
    owners = collections.defaultdict(set)
    for name, target in targets.items():
        if target["type"] == "UTILITY" or is_test_target(name):
            continue
        owner = object_owner.get(name, name) if target["type"] == "OBJECT_LIBRARY" else name
        for source in target.get("sources", []):
            path = source["path"]
            if path.startswith("build") or path.endswith(".o") or os.path.isabs(path):
                continue
            owners[path].add(owner)
    return owners


def owner_of(path, owners, by_folder):
    if path in owners:
        return ", ".join(sorted(owners[path]))
    folder = os.path.dirname(path)
    while folder:
        if folder in by_folder:
            counts = by_folder[folder]
            return counts.most_common(1)[0][0]
        folder = os.path.dirname(folder)
    return "(no target)"


def ranges(numbers):
    out = []
    start = previous = None
    for number in sorted(numbers):
        if start is None:
            start = previous = number
        elif number == previous + 1:
            previous = number
        else:
            out.append(f"{start}" if start == previous else f"{start}-{previous}")
            start = previous = number
    if start is not None:
        out.append(f"{start}" if start == previous else f"{start}-{previous}")
    return ", ".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("build")
    parser.add_argument("gcovr_json")
    parser.add_argument("--out")
    args = parser.parse_args()
    root = os.path.realpath(args.root)

    owners = owners_of_sources(load_code_model(args.build))
    by_folder = collections.defaultdict(collections.Counter)
    for path, names in owners.items():
        folder = os.path.dirname(path)
        while folder:
            for name in names:
                by_folder[folder][name] += 1
            folder = os.path.dirname(folder)

    report = collections.defaultdict(lambda: {"lines": 0, "lines_run": 0, "functions": 0, "files": {}})
    for entry in json.load(open(args.gcovr_json))["files"]:
        path = entry["file"]
        if os.path.isabs(path):
            path = os.path.relpath(path, root)
        if path.startswith("..") or path.startswith("build/") or TEST_CODE.search(path):
            continue
        target = report[owner_of(path, owners, by_folder)]
        lines = {line["line_number"]: line["count"] for line in entry["lines"] if not line.get("gcovr/noncode")}
        # One definition a source line: a template's instances, a
        # constructor's complete and base forms and the copies of an inline
        # function in several units are one function that ran if any of
        # them ran.
        functions = {}
        names = {}
        for function in entry.get("functions", []):
            line = function["lineno"]
            functions[line] = functions.get(line, 0) + function["execution_count"]
            if line not in names or len(function["name"]) < len(names[line]):
                names[line] = function["name"]
        functions = {(line, names[line]): count for line, count in functions.items()}
        target["lines"] += len(lines)
        target["lines_run"] += sum(1 for count in lines.values() if count > 0)
        target["functions"] += len(functions)
        target["files"][path] = {
            "lines_never_run": sorted(number for number, count in lines.items() if count == 0),
            "functions_never_run": sorted(key for key, count in functions.items() if count == 0),
        }

    out = []
    for name in sorted(report):
        target = report[name]
        never = [(path, key) for path, data in sorted(target["files"].items()) for key in data["functions_never_run"]]
        unrun = [(path, data["lines_never_run"]) for path, data in sorted(target["files"].items()) if data["lines_never_run"]]
        if not never and not unrun:
            continue
        out.append(f"== {name}")
        if never:
            out.append(f"  functions never run ({len(never)}):")
            out.extend(f"    {path}:{line}  {function}" for path, (line, function) in never)
        if unrun:
            out.append("  lines never run:")
            out.extend(f"    {path}: {ranges(numbers)}" for path, numbers in unrun)
        out.append("")

    out.append("Per library and program (test, fuzz and bench code left out):")
    out.append(f"{'target':<32} {'lines run':>10} {'lines':>8} {'%':>6} {'functions never run':>20} {'functions':>10}")
    totals = [0, 0, 0, 0]
    for name in sorted(report):
        target = report[name]
        never = sum(len(data["functions_never_run"]) for data in target["files"].values())
        share = 100.0 * target["lines_run"] / target["lines"] if target["lines"] else 100.0
        out.append(f"{name:<32} {target['lines_run']:>10} {target['lines']:>8} {share:>6.1f} {never:>20} {target['functions']:>10}")
        for index, value in enumerate((target["lines_run"], target["lines"], never, target["functions"])):
            totals[index] += value
    share = 100.0 * totals[0] / totals[1] if totals[1] else 100.0
    out.append(f"{'all':<32} {totals[0]:>10} {totals[1]:>8} {share:>6.1f} {totals[2]:>20} {totals[3]:>10}")
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w") as file:
            file.write(text)


if __name__ == "__main__":
    main()
