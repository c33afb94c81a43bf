#!/usr/bin/env python3
"""Checks that the folders of a layered library include only downwards.

    tools/check_layers.py <root>

<root>/layers.txt names the layers bottom-up, one a line:

    <folder>[,<folder or file>...] [<header path or prefix ending in /> ...]

Folders and files are relative to <root>; what lies below a folder belongs to
it unless listed itself. The header paths are the include paths (under <root>/include or
<root>/internal_include) whose headers belong to that layer; the longest
matching entry wins. A layer may include its own headers and those of the
layers listed above it in the file.

Every quoted #include of every .h/.cpp file under <root> is resolved the way
the compiler would (beside the file first, then the include folders); an
include that resolves to a higher layer is reported as file:line. Files that
no layer owns are reported too, so that the table stays complete.

The CMakeLists.txt files under <root> are read as well: an object library
(add_library(<name> OBJECT) or comrt_add_layer(<name>)) belongs to the layer
of its folder and may link only object libraries of its own layer or below. The exit status is 1 when anything was reported.
"""

import os
import re
import sys

INCLUDE_DIRS = ("include", "internal_include")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LAYER_TARGET_RE = re.compile(r'(?:comrt_add_layer|add_library)\(\s*(\w+)(\s+OBJECT\b)?')
LINK_RE = re.compile(r'target_link_libraries\(\s*(\w+)([^)]*)\)', re.S)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


class Layers:
    def __init__(self, path):
        self.names = []
        self.folders = []  # (folder or file, rank)
        self.headers = []  # (header path or prefix, rank)
        with open(path, encoding="utf-8") as table:
            for line in table:
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                rank = len(self.names)
                folders = [folder.rstrip("/") for folder in words[0].split(",")]
                self.names.append(folders[0])
                self.folders.extend((folder, rank) for folder in folders)
                self.headers.extend((header, rank) for header in words[1:])

    def name(self, rank):
        return self.names[rank]

    def of_path(self, relative):
        best = None
        for folder, rank in self.folders:
            if relative == folder or relative.startswith(folder + "/"):
                if best is None or len(folder) > len(best[0]):
                    best = (folder, rank)
        return None if best is None else best[1]

    def of_header(self, include_path):
        best = None
        for header, rank in self.headers:
            matches = (include_path.startswith(header) if header.endswith("/")
                       else include_path == header)
            if matches and (best is None or len(header) > len(best[0])):
                best = (header, rank)
        return None if best is None else best[1]


def layer_of_file(root, layers, path):
    """The layer that owns a file under root, or None."""
    relative = os.path.relpath(path, root).replace(os.sep, "/")
    top, _, rest = relative.partition("/")
    if top in INCLUDE_DIRS:
        return layers.of_header(rest)
    return layers.of_path(relative)


def resolve(root, including_file, include_path):
    beside = os.path.normpath(os.path.join(os.path.dirname(including_file), include_path))
    if os.path.isfile(beside):
        return beside
    for include_dir in INCLUDE_DIRS:
        candidate = os.path.join(root, include_dir, include_path)
        if os.path.isfile(candidate):
            return candidate
    return None


def source_files(root):
    for directory, subdirs, files in os.walk(root):
        subdirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check_links(root, layers):
    """Object libraries that link object libraries of a higher layer."""
    owners = {}  # object library -> layer rank
    lists = []
    for directory, subdirs, files in os.walk(root):
        subdirs.sort()
        if "CMakeLists.txt" not in files:
            continue
        path = os.path.join(directory, "CMakeLists.txt")
        with open(path, encoding="utf-8") as cmake:
            text = cmake.read()
        lists.append((path, text))
        rank = layers.of_path(os.path.relpath(path, root).replace(os.sep, "/"))
        for match in LAYER_TARGET_RE.finditer(text):
            is_layer = match.group(0).startswith("comrt_add_layer") or match.group(2)
            if is_layer and rank is not None:
                owners[match.group(1)] = rank
    problems = []
    for path, text in lists:
        for match in LINK_RE.finditer(text):
            own = owners.get(match.group(1))
            if own is None:
                continue
            for used in match.group(2).split():
                other = owners.get(used)
                if other is not None and other > own:
                    problems.append(
                        f"{os.path.relpath(path, root)}:{line_of(text, match.start())}: "
                        f"{match.group(1)} of {layers.name(own)} links {used} "
                        f"of the higher layer {layers.name(other)}")
    return problems


def check(root):
    layers = Layers(os.path.join(root, "layers.txt"))
    problems = check_links(root, layers)
    for path in source_files(root):
        shown = os.path.relpath(path, root)
        own = layer_of_file(root, layers, path)
        if own is None:
            problems.append(f"{shown}: belongs to no layer")
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE_RE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1))
                if target is None:
                    continue  # outside the checked tree
                other = layer_of_file(root, layers, target)
                if other is not None and other > own:
                    problems.append(
                        f"{shown}:{number}: {layers.name(own)} includes "
                        f"\"{match.group(1)}\" of the higher layer {layers.name(other)}")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
