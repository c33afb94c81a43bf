"""What a data query page holds, computed with sqlite3.

  paging_oracle.py CASES_JSON

CASES_JSON holds {"rows": [{"id", "name", "year"}...], "queries": [...]};
each query has "sort" (a list of [field, "asc"|"desc"]) and optional
"offset" (a position, negative from the back), "offset_id" (an element id,
compared as text) and "limit" (negative: the page ends at the offset). The
rows go into an in-memory table; the order is SQL's ORDER BY (BINARY
collation: byte order), the page SQL's LIMIT and OFFSET, with the
collection's own order (by id) after the sort fields. Without offset and
limit a collection of more than 25 gets its first 25. Prints one JSON list:
for each query {"names": [...], "total": n}.
"""

import json
import sqlite3
import sys

DEFAULT_LIMIT = 25


def order_clause(sort):
    terms = [f'"{field}" {"DESC" if direction == "desc" else "ASC"}' for field, direction in sort]
    terms.append("id ASC")
    return "ORDER BY " + ", ".join(terms)


def page(db, query, total):
    order = order_clause(query.get("sort", []))
    offset = query.get("offset")
    offset_id = query.get("offset_id")
    limit = query.get("limit")
    if offset is None and offset_id is None and limit is None:
        if total <= DEFAULT_LIMIT:
            return None, None
        offset, limit = 0, DEFAULT_LIMIT
    if limit is None:
        limit = DEFAULT_LIMIT
    if limit == 0:
        return 0, 0
    if offset_id is not None:
        row = db.execute(
            f"SELECT position FROM (SELECT id, ROW_NUMBER() OVER ({order}) - 1 AS position FROM albums) "
            "WHERE id = ?", (offset_id,)).fetchone()
        start = row[0] if row else 0
    else:
        start = (offset or 0) if (offset or 0) >= 0 else total + offset
        if start < 0 or start >= total:
            return 0, 0
    if limit > 0:
        return start, limit
    if -limit < start + 1:
        return start + limit + 1, -limit
    return 0, start + 1


def main():
    with open(sys.argv[1]) as source:
        cases = json.load(source)
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE albums (id TEXT PRIMARY KEY, name TEXT, year INTEGER)")
    db.executemany("INSERT INTO albums VALUES (?, ?, ?)",
                   [(row["id"], row["name"], row["year"]) for row in cases["rows"]])
    total = len(cases["rows"])
    answers = []
    for query in cases["queries"]:
        order = order_clause(query.get("sort", []))
        start, count = page(db, query, total)
        sql = f"SELECT name FROM albums {order}"
        arguments = ()
        if start is not None:
            sql += " LIMIT ? OFFSET ?"
            arguments = (count, start)
        names = [name for (name,) in db.execute(sql, arguments)]
        answers.append({"names": names, "total": total})
    json.dump(answers, sys.stdout, ensure_ascii=False)
    print()


main()
