#!/usr/bin/env python3
"""The binding generator run as the build runs it: its output for one small
description against the committed golden files, and the descriptions it must
refuse, each with its exact message.

After an intended change of the output, regenerate the golden files with
    python3 com/binding_templates/interfaces/generate.py \\
        com/binding_templates/interfaces/testdata/sample.json \\
        com/binding_templates/interfaces/testdata/golden
"""

import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "generate.py")
TESTDATA = os.path.join(HERE, "testdata")

REJECTED = {
    "unknown_key.json": 'description: unknown key "method"',
    "unknown_method_key.json": 'methods[0]: unknown key "input"',
    "unknown_field_key.json": 'fields[0]: unknown key "notfy"',
    "repeated_key.json": 'key "name" given twice',
    "missing_key.json": 'fields[0]: missing key "type"',
    "repeated_method.json": 'methods[2].name: "run" already given at methods[0]',
    "repeated_member.json": 'events[0].name: "level" already given at fields[0]',
    "repeated_argument.json": 'methods[0].in[1]: name "a" already given at methods[0].in[0]',
    "repeated_error_code.json": "errors[1].code: 2 already given at errors[0]",
}


def run_generator(description, output):
    return subprocess.run([sys.executable, GENERATOR, description, output], capture_output=True, text=True)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, _, names in os.walk(folder) for name in names)


class Generator_test(unittest.TestCase):
    def test_output_matches_the_golden_files(self):
        golden = os.path.join(TESTDATA, "golden")
        with tempfile.TemporaryDirectory() as output:
            result = run_generator(os.path.join(TESTDATA, "sample.json"), output)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(files_under(output), files_under(golden))
            for name in files_under(golden):
                self.assertTrue(filecmp.cmp(os.path.join(output, name), os.path.join(golden, name), shallow=False),
                                f"{name} differs from the golden file")

    def test_broken_descriptions_are_refused_with_file_and_key(self):
        for name, message in REJECTED.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as output:
                description = os.path.join(TESTDATA, "rejected", name)
                result = run_generator(description, output)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stderr, f"{description}: {message}\n")
                self.assertEqual(files_under(output), [])


if __name__ == "__main__":
    unittest.main()
