#!/usr/bin/python3
"""Compares two JSON documents by value: member order does not count,
array order does. Prints the first difference."""
import json
import sys


def diff(expected, actual, path="$"):
    if isinstance(expected, dict) and isinstance(actual, dict):
        for key in sorted(set(expected) | set(actual)):
            if key not in actual:
                return "%s.%s missing" % (path, key)
            if key not in expected:
                return "%s.%s not expected" % (path, key)
            found = diff(expected[key], actual[key], "%s.%s" % (path, key))
            if found:
                return found
        return None
    if isinstance(expected, list) and isinstance(actual, list):
        if len(expected) != len(actual):
            return "%s: %d elements, expected %d" % (path, len(actual), len(expected))
        for i, (e, a) in enumerate(zip(expected, actual)):
            found = diff(e, a, "%s[%d]" % (path, i))
            if found:
                return found
        return None
    if type(expected) is not type(actual) or expected != actual:
        return "%s: %r, expected %r" % (path, actual, expected)
    return None


def main(expected_path, actual_path):
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    with open(actual_path, encoding="utf-8") as f:
        actual = json.load(f)
    found = diff(expected, actual)
    if found:
        print("golden differs: " + found)
        return 1
    print("golden matches")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
