#!/usr/bin/python3
"""An independent model of the list filters, the sort order and the paging
of the list queries, run on random objects and queries.

  query_model.py SEED CASES

prints one JSON line per case: the objects, the encoded query and what the
handler must answer (the ids of the page in order, total, total pages, the
paged and count-only flags and the neighbouring offsets).
"""

import functools
import json
import math
import random
import re
import sys
import urllib.parse

EPSILON = 2.220446049250313e-16
INT_RE = re.compile(r"\s*([+-]?\d+)")
REAL_RE = re.compile(r"\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)")


def read_int(text):
    m = INT_RE.match(text)
    if not m:
        return None
    value = int(m.group(1))
    return value if -2**63 <= value < 2**63 else None


def read_real(text):
    m = REAL_RE.match(text)
    if not m:
        return None
    value = float(m.group(1))
    return None if math.isinf(value) else value


def trim_fraction(text):
    if "." not in text or "e" in text or "E" in text:
        return text
    text = text.rstrip("0")
    return text + "0" if text.endswith(".") else text


def real_text(value):
    return trim_fraction("%.6f" % value)


def real_pattern(pattern):
    return trim_fraction(pattern) if read_real(pattern) is not None else pattern


def reals_equal(a, b):
    if a == b:
        return True
    if math.isinf(a) or math.isinf(b) or math.isnan(a) or math.isnan(b):
        return False
    return abs(a - b) <= abs(min(a, b)) * EPSILON


def pattern_match(text, pattern):
    if pattern in ("", "%", "%%"):
        return True
    lead, trail = pattern[0] == "%", pattern[-1] == "%"
    if lead and trail:
        return pattern[1:-1] in text
    if lead:
        return text.endswith(pattern[1:])
    if trail:
        return text.startswith(pattern[:-1])
    return text == pattern


def alternatives(value):
    return value.split(",") if value != "" else []


def int_list(value, number):
    for alt in alternatives(value):
        read = read_int(alt)
        if read is None:
            return False
        if read == number:
            return True
    return False


def real_list(value, number):
    for alt in alternatives(value):
        read = read_real(alt)
        if read is None:
            return False
        if reals_equal(read, number):
            return True
    return False


def is_ref(v):
    return isinstance(v, dict) and "id" in v and "name" in v and "uri" in v


def scalar_text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    return v


def scalar_pattern(v, pattern):
    if isinstance(v, float):
        return pattern_match(real_text(v), real_pattern(pattern))
    return pattern_match(scalar_text(v), pattern)


def value_matches(v, key, value):
    if isinstance(v, bool):
        t = scalar_text(v)
        return t in alternatives(value) or pattern_match(t, value)
    if isinstance(v, int):
        return int_list(value, v) or pattern_match(str(v), value)
    if isinstance(v, float):
        return real_list(value, v) or scalar_pattern(v, value)
    if isinstance(v, str):
        return v in alternatives(value) or pattern_match(v, value)
    if isinstance(v, dict):
        if is_ref(v):
            return isinstance(v["id"], str) and v["id"] in alternatives(value)
        return object_matches(v, key, value, False)
    if isinstance(v, list):
        if any(is_ref(e) for e in v):
            return any(isinstance(e, dict) and isinstance(e.get("id"), str) and e["id"] in alternatives(value)
                       for e in v)
        return array_matches(v, key, value, False)
    return False


def array_matches(a, key, value, free):
    for e in a:
        if e is None or isinstance(e, list):
            continue
        if isinstance(e, dict):
            if object_matches(e, key, value, free):
                return True
        elif free:
            if scalar_pattern(e, value):
                return True
        elif isinstance(e, bool):
            if e == (value == "true"):
                return True
        elif isinstance(e, int):
            if int_list(value, e):
                return True
        elif isinstance(e, float):
            if real_list(value, e):
                return True
        elif e in alternatives(value):
            return True
    return False


def free_text(o, value):
    for v in o.values():
        if v is None:
            continue
        if isinstance(v, dict):
            if free_text(v, value):
                return True
        elif isinstance(v, list):
            if array_matches(v, "$q", value, True):
                return True
        elif scalar_pattern(v, value):
            return True
    return False


def object_matches(o, key, value, free):
    if free:
        return free_text(o, value)
    if o.get(key) is None:
        return False
    return value_matches(o[key], key, value)


# Sorting: kinds boolean, number, text, array, object; NaN and no value last.
def kind_rank(v):
    if isinstance(v, bool):
        return 0
    if isinstance(v, (int, float)):
        return 1
    if isinstance(v, str):
        return 2
    if isinstance(v, list):
        return 3
    return 4


def sign(x):
    return (x > 0) - (x < 0)


def array_texts(a):
    out = []
    for e in a:
        if isinstance(e, bool):
            out.append("true" if e else "false")
        elif isinstance(e, int):
            out.append(str(e))
        elif isinstance(e, float):
            out.append("%.6f" % e)
        elif isinstance(e, str):
            out.append(e)
    return out


def byte_cmp(a, b):
    a, b = a.encode(), b.encode()
    return (a > b) - (a < b)


def text_field(o, name):
    v = o.get(name)
    return v if isinstance(v, str) else None


def compare_values(a, b, name, desc):
    if a is None or b is None:
        return (a is None) - (b is None)
    nan_a = isinstance(a, float) and math.isnan(a)
    nan_b = isinstance(b, float) and math.isnan(b)
    if nan_a or nan_b:
        return nan_a - nan_b
    ra, rb = kind_rank(a), kind_rank(b)
    if ra != rb:
        result = -1 if ra < rb else 1
    elif ra == 0:
        result = int(a) - int(b)
    elif ra == 1:
        # Exact, ints and floats together (Python compares them exactly).
        result = (a > b) - (a < b)
    elif ra == 2:
        result = byte_cmp(a, b)
    elif ra == 3:
        x = [t.encode() for t in array_texts(a)]
        y = [t.encode() for t in array_texts(b)]
        result = 0 if x == y else (-1 if x < y else 1)
    else:
        x, y = text_field(a, name), text_field(b, name)
        if x is None or y is None:
            result = (x is None) - (y is None)
        else:
            result = byte_cmp(x, y)
    return -result if desc else result


def compare_on(name, desc, a, b, fallback):
    if name in a and name in b:
        return compare_values(a[name], b[name], name, desc)
    if name in a or name in b:
        return -1 if name in a else 1
    return compare_on("id", desc, a, b, False) if fallback and name != "id" else 0


def criteria_of(params, default):
    for k, v in params:
        if k == "$sortby":
            pieces = alternatives(v)
            return [(p[1:], True) if p.startswith("-") else (p, False) for p in pieces], True
    return [(default[1:], True) if default.startswith("-") else (default, False)], False


def compare_objects(criteria, a, b):
    for name, desc in criteria:
        r = compare_on(name, desc, a, b, True)
        if r:
            return r
    return compare_on("id", False, a, b, False)


# Paging by position or by id, forwards and backwards.
def page(objects, params, default_limit=25):
    q = dict(params)
    state = {"total": len(objects), "total_pages": 0, "paged": False, "count_only": False,
             "prev": "", "next": ""}
    limit = default_limit if "$limit" not in q else read_int(q["$limit"])
    if limit == 0:
        state.update(paged=True, count_only=True)
        return [], state
    n = len(objects)
    if abs(limit) < n:
        state["paged"] = True
    elif "$offset" not in q:
        return objects, state
    offset = q.get("$offset", "0")
    state["total_pages"] = -(-n // abs(limit))
    if limit < 0 and offset.startswith("-"):
        return index_page(objects, n - 1, limit, state)
    if offset == "":
        raise ValueError("an empty offset is no position")
    if offset.isdigit():
        return index_page(objects, int(offset), limit, state)
    return id_page(objects, offset, limit, state)


def index_page(objects, o, limit, state):
    n = len(objects)
    if limit > 0:
        if o > 0:
            state["prev"] = str(max(o - limit, 0))
        if o + limit < n:
            state["next"] = str(o + limit)
        return objects[o:][:limit], state
    a = -limit
    if o + a < n:
        state["prev"] = str(o + a)
    elif o < n - 1:
        state["prev"] = str(n - 1)
    if o - a >= 0:
        state["next"] = str(o - a)
    if o >= n:
        return [], state
    kept = objects[:o + 1]
    return kept[-a:], state


def id_page(objects, offset, limit, state):
    objects = [o for o in objects if "id" in o]
    ids = [o["id"] for o in objects]
    if offset not in ids:
        return [], state
    i, n = ids.index(offset), len(ids)
    if limit > 0:
        if i >= 1:
            state["prev"] = ids[i - limit] if i > limit else ids[0]
        rest = objects[i:]
        if len(rest) <= limit:
            return rest, state
        state["next"] = ids[i + limit]
        return rest[:limit], state
    a = -limit
    if i + a < n:
        state["prev"] = ids[i + a]
    elif i < n - 1:
        state["prev"] = ids[n - 1]
    kept = objects[:i + 1]
    if len(kept) <= a:
        return kept, state
    state["next"] = ids[i - a]
    return kept[-a:], state


# Random objects and queries.
NAMES = ["apple", "fig", "Fig", "pear", "ap", "", "1,2", "5"]
FILTERS = {
    "name": ["apple", "apple,fig", "%p%", "a%", "%e", "", "%", "x,apple", "Fig", "1,2"],
    "count": ["5", "5,7", "1%", "%2", "5x", " 3", "-3", "x,5", "abc", "", "99999999999999999999,5", "-%"],
    "price": ["2.50", "2.5%", "1.25,2", "%5", "0.75", "x", "3", "1.0%"],
    "active": ["true", "false", "t%", "TRUE", "true,false", ""],
    "tags": ["a", "a,b", "%", "1", "b%", "2.5", "true", ""],
    "owner": ["r1", "x", "r%", "Olga", "r1,r2"],
    "$q": ["apple", "%pp%", "5", "true", "%", "2.5", "1,2", "a", "%1", "x"],
}
SORTS = ["name", "-name", "count", "-count", "price", "tags", "owner", "-active", "name,-count",
         "-price,name", "nosuch", "-", "", "count,price,name", "active,owner,-id"]


def random_value(rng, key):
    r = rng.random()
    if r < 0.15:
        return "absent"
    if r < 0.2:
        return None
    if key == "name":
        return rng.choice(NAMES)
    if key == "count":
        return rng.choice([rng.randint(-3, 25), rng.choice(NAMES), rng.random() < 0.5])
    if key == "price":
        return rng.choice([rng.randint(-8, 20) / 4, rng.randint(0, 3)])
    if key == "active":
        return rng.random() < 0.5
    if key == "tags":
        return [rng.choice(["a", "b", 1, 2.5, True, False, None, ["a"]]) for _ in range(rng.randint(0, 3))]
    # owner: a reference, a plain object, or a text
    return rng.choice([{"id": rng.choice(["r1", "r2", "r3"]), "name": rng.choice(NAMES), "uri": "/r"},
                       {"owner": rng.choice(["x", "y"])}, {"name": "x"}, "x"])


def random_case(rng):
    count = rng.randint(0, 35)
    order = list(range(count))
    rng.shuffle(order)
    objects = []
    for i in order:
        o = {"id": "o%02d" % i}
        for key in ("name", "count", "price", "active", "tags", "owner"):
            v = random_value(rng, key)
            if v != "absent":
                o[key] = v
        objects.append(o)
    params = []
    for key in rng.sample(sorted(FILTERS), rng.choice([0, 0, 1, 1, 2])):
        params.append((key, rng.choice(FILTERS[key])))
    if rng.random() < 0.7:
        params.append(("$sortby", rng.choice(SORTS)))
    if rng.random() < 0.7:
        params.append(("$limit", str(rng.choice([0, 1, 3, 5, 10, 25, 40, -1, -3, -10]))))
    if rng.random() < 0.6:
        offsets = ["0", "2", "5", "12", "40", "-1", "-5", "", "o03", "o10", "o99"]
        params.append(("$offset", rng.choice(offsets)))
    rng.shuffle(params)
    return objects, params


def answer(objects, params, default_criterion="id"):
    kept = objects
    for key, value in params:
        if key == "$q" or not key.startswith("$"):
            kept = [o for o in kept if object_matches(o, key, value, key == "$q")]
    criteria, _ = criteria_of(params, default_criterion)
    kept = sorted(kept, key=functools.cmp_to_key(lambda a, b: compare_objects(criteria, a, b)))
    try:
        shown, state = page(kept, params)
    except ValueError:
        return {"error": True}
    state["ids"] = [o["id"] for o in shown]
    state["error"] = False
    return state


def main():
    rng = random.Random(int(sys.argv[1]))
    for _ in range(int(sys.argv[2])):
        objects, params = random_case(rng)
        query = "&".join(urllib.parse.quote(k, safe="") + "=" + urllib.parse.quote(v, safe="") for k, v in params)
        print(json.dumps({"objects": objects, "query": query, "expect": answer(objects, params)}))


if __name__ == "__main__":
    main()
