#!/usr/bin/env python3
"""tools/check_layers.py on small two-layer trees: a clean one, one with an
include that points up a layer, one whose lower object library links the
upper one."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
TREES = os.path.join(HERE, "testdata", "check_layers")


def run(tree):
    return subprocess.run([sys.executable, CHECK, os.path.join(TREES, tree)],
                          capture_output=True, text=True, check=False)


class Check_layers_test(unittest.TestCase):
    def test_a_tree_that_includes_only_downwards_passes(self):
        result = run("clean")
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.returncode, 0)

    def test_an_upward_include_fails_naming_file_and_line(self):
        result = run("upward")
        self.assertEqual(
            result.stdout,
            'base/value.cpp:3: base includes "top/api.h" of the higher layer top\n')
        self.assertEqual(result.returncode, 1)

    def test_an_upward_link_fails_naming_the_cmake_line(self):
        result = run("upward_link")
        self.assertEqual(
            result.stdout,
            "base/CMakeLists.txt:3: base_layer of base links top_layer of the higher layer top\n")
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
