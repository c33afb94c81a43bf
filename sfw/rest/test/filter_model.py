#!/usr/bin/python3
"""Generated items and queries, answered by the library (through the filter
tool) and by a model of the filter written from its rules; both must agree
on validity, items, their order and the paging object."""

import json
import subprocess
import sys
import time
import urllib.parse
from functools import cmp_to_key

from hypothesis import HealthCheck, given, settings, strategies as st

tool = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def ask(uri, data):
    tool.stdin.write(json.dumps({"uri": uri, "data": data}) + "\n")
    tool.stdin.flush()
    return json.loads(tool.stdout.readline())


# --- the model ---------------------------------------------------------

def text_of(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, str)):
        return str(v)
    return json.dumps(v, separators=(",", ":"))


def glob(p, t):
    pi = ti = 0
    star = -1
    resume = 0
    while ti < len(t):
        if pi < len(p) and p[pi] == "%":
            star = pi
            pi += 1
            resume = ti
        elif pi < len(p) and p[pi] == t[ti]:
            pi += 1
            ti += 1
        elif star >= 0:
            pi = star + 1
            resume += 1
            ti = resume
        else:
            return False
    while pi < len(p) and p[pi] == "%":
        pi += 1
    return pi == len(p)


def split_values(v):
    return [x.strip() for x in v.split(",") if x.strip()]


def text_match(values, pattern, t):
    if pattern:
        return t != "" and any(glob(v, t) for v in values)
    return t in values


def any_match(values, v, level):
    if level >= 2:
        return False
    if isinstance(v, list):
        return any(any_match(values, e, level + 1) for e in v)
    return text_match(values, True, text_of(v))


def attr_match(values, pattern, v, level):
    if level >= 2:
        return False
    if isinstance(v, list):
        return any(attr_match(values, pattern, e, level + 1) for e in v)
    return text_match(values, pattern, text_of(v))


LESS, EQUAL, GREATER = -1, 0, 1


def cmp3(a, b):
    return LESS if a < b else GREATER if b < a else EQUAL


def var_compare(p, q, depth):
    if depth > 2:
        return EQUAL
    if p is None or q is None:
        if p is None and q is None:
            return EQUAL
        return LESS if p is None else GREATER
    if isinstance(p, int) and isinstance(q, int):
        return cmp3(p, q)
    if not isinstance(p, list):
        return cmp3(text_of(p).encode(), text_of(q).encode())
    if not isinstance(q, list):
        return LESS
    if len(p) != len(q):
        return LESS if len(p) < len(q) else GREATER
    for a, b in zip(p, q):
        r = var_compare(a, b, depth + 1)
        if r != EQUAL:
            return r
    return EQUAL


def precedes(fields, a, b):
    for name, desc in fields:
        x, y = (b, a) if desc else (a, b)
        xh, yh = name in x, name in y
        if not xh or not yh:
            if xh == yh:
                continue
            return not xh
        r = var_compare(x[name], y[name], 0)
        if r == LESS:
            return True
        if r == GREATER:
            return False
    return False


def merge_sort(items, less):
    items = list(items)
    n = len(items)
    width = 1
    while width < n:
        out = []
        for left in range(0, n, 2 * width):
            mid, right = min(left + width, n), min(left + 2 * width, n)
            i, j = left, mid
            while i < mid and j < right:
                if less(items[j], items[i]):
                    out.append(items[j])
                    j += 1
                else:
                    out.append(items[i])
                    i += 1
            out += items[i:mid] + items[j:right]
        items = out
        width *= 2
    return items


def parse_int(s):
    body = s[1:] if s[:1] in "+-" else s
    if not body or not body[0].isdigit() or any(c not in "0123456789," for c in body):
        return None
    return int(s[0] + body.replace(",", "")) if s[:1] == "-" else int(body.replace(",", ""))


def encode(s):
    safe = "-._~$,:/@!'()*;"
    return "".join(c if (c.isascii() and c.isalnum()) or c in safe else "".join("%%%02X" % b for b in c.encode())
                   for c in s)


def window(off, lim, count):
    if count <= 0:
        return 0, 0
    start = off if off >= 0 else count + off
    if start < 0 or start >= count:
        return 0, 0
    if lim >= 0:
        return start, min(lim, count - start)
    m = min(-lim, count)
    if m < start + 1:
        return start - m + 1, m
    return 0, start + 1


def paging_info(params, ptype, first_id, off, lim, total):
    if ptype == "total":
        return {"total": total}
    out = {"offset": off, "limit": lim}
    if first_id:
        out["offsetId"] = first_id
    nxt, last = off + lim, total - 1
    if off >= 0 and lim >= 0:
        prev, has_next = max(off - lim, 0), last >= nxt
    elif off >= 0:
        prev, has_next = min(off - lim, last), nxt >= 0
    elif lim >= 0:
        prev, has_next = max(off - lim, -total), nxt < 0
    else:
        prev, has_next = (off - lim if off - lim < 0 else -1), nxt >= -total
    has_prev = False
    if off < -total or off > last:
        has_next = False
    else:
        has_prev = prev != off
    if lim == 0:
        pages = 1
    else:
        size = abs(lim)
        pages = (total + size - 1) // size
        if has_prev or has_next:
            if off >= 0 and lim > 0:
                o = off
            elif off >= 0:
                o = total - 1 - off
            elif lim > 0:
                o = total + off
            else:
                o = -off - 1
            front = o % size
            end = (total - front) % size
            if front > 0 and end > 0 and front + end <= size:
                pages += 1
    extra = "".join("&%s=%s" % (encode(k), encode(v)) for k, v in params if k not in ("$offset", "$limit"))
    out["total"] = total
    out["totalPages"] = pages
    head = "/svc/res?$limit=%d&$offset=" % lim
    if has_prev:
        out["previous"] = head + str(prev) + extra
    if has_next:
        out["next"] = head + str(nxt) + extra
    return out


def model(params, data):
    """(valid, items, paging) for the decoded query parameters."""
    attrs, texts, sort, fields, offset, limit = [], [], None, None, None, None
    for k, v in params:
        if k == "$sortby":
            if v == "" or sort is not None:
                return False, None, None
            sort = [(f[1:], True) if f.startswith("-") else (f, False) for f in v.split(",")]
            if v.endswith(","):
                sort = sort[:-1]
        elif k == "$fields":
            if fields is None:
                fields = v
        elif k == "$offset":
            if offset is not None or v == "":
                return False, None, None
            offset = v
        elif k == "$limit":
            if limit is not None or v == "":
                return False, None, None
            limit = v
        elif k == "$q":
            texts.append(split_values(v))
        else:
            vals = split_values(v)
            attrs.append((k, vals, any("%" in x for x in vals)))
    paging = None
    if offset is not None or limit is not None:
        off = 0
        if offset is not None:
            off = parse_int(offset)
            if off is None:
                return False, None, None
        if limit is None:
            lim = 25
        else:
            lim = parse_int(limit)
            if lim is None:
                return False, None, None
            lim = max(-100, min(100, lim))
        paging = ("total" if lim == 0 else "index", off, lim)

    items = [dict(x) for x in data
             if all(n in x and attr_match(vals, pat, x[n], 0) for n, vals, pat in attrs)
             and all(any(any_match(vals, m, 0) for m in x.values()) for vals in texts)]
    order = sort if sort is not None else [("id", False)]
    items = merge_sort(items, lambda a, b: precedes(order, a, b))
    info = None
    if paging is None and len(items) > 25:
        paging = ("index", 0, 25)
    if paging is not None:
        ptype, off, lim = paging
        count = len(items)
        if ptype == "total":
            items = []
            start = 0
        else:
            start, n = window(off, lim, count)
            items = items[start:start + n]
        info = paging_info(params, ptype, items[0]["id"] if items else "", start, lim, count)
    if fields is not None:
        keep = {"id", "name", "uri"} | {f for f in fields.split(",") if f}
        items = [{k: v for k, v in x.items() if k in keep} for x in items]
    return True, items, info


# --- generated cases ---------------------------------------------------

word = st.text(alphabet="ab%9,.( +&=", min_size=0, max_size=4)
value = st.one_of(st.none(), st.integers(-20, 20), st.text(alphabet="ab19 ", max_size=3),
                  st.lists(st.text(alphabet="ab", max_size=2), max_size=3))
item = st.fixed_dictionaries({"id": st.text(alphabet="abc1", min_size=1, max_size=3)},
                             optional={"a": value, "b": value, "name": st.text(alphabet="xy", max_size=2)})
param = st.one_of(
    st.tuples(st.just("$q"), word),
    st.tuples(st.sampled_from(["a", "b", "name"]), word),
    st.tuples(st.just("$sortby"), st.lists(st.sampled_from(["a", "-a", "b", "-b", "id", "-id", "name", ""]),
                                           min_size=1, max_size=3).map(",".join)),
    st.tuples(st.just("$offset"), st.sampled_from(["0", "1", "-1", "-3", "5", "30", "-40", "1,0", "x", ""])),
    st.tuples(st.just("$limit"), st.sampled_from(["0", "1", "2", "-2", "25", "500", "-500", "y", ""])),
    st.tuples(st.just("$fields"), st.sampled_from(["a", "b,name", "", "a,b"])),
)


@settings(max_examples=int(sys.argv[2]) if len(sys.argv) > 2 else 400, deadline=None,
          suppress_health_check=list(HealthCheck))
@given(st.lists(item, max_size=35), st.lists(param, max_size=4))
def test_filter(data, params):
    uri = "/svc/res"
    if params:
        uri += "?" + "&".join("%s=%s" % (urllib.parse.quote(k, safe="$"), urllib.parse.quote(v, safe=""))
                              for k, v in params)
    got = ask(uri, data)
    assert "error" not in got, (uri, got)
    valid, items, info = model(params, data)
    assert got["valid"] == valid, (uri, got)
    if valid:
        assert got["data"] == items, (uri, data, got["data"], items)
        assert got["paging"] == info, (uri, got["paging"], info)


test_filter()

# A pattern that backtracking engines take exponential time on is literal
# text here: answered at once.
# The best of five, so a busy machine's scheduling does not count.
big = [{"id": "x%d" % i, "name": "a" * 40 + "!"} for i in range(30)]
times = []
for _ in range(5):
    begin = time.monotonic()
    got = ask("/svc/res?$q=" + urllib.parse.quote("(a+)+$", safe=""), big)
    times.append(time.monotonic() - begin)
    assert got["valid"] and got["data"] == [], got
assert min(times) < 0.1, times
got = ask("/svc/res?$q=" + urllib.parse.quote("%a%a%a%a%a%a%a%a%b", safe=""), big)
assert got["data"] == [], got
print("filter model agrees")
