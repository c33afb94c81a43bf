#!/usr/bin/python3
"""Replays an operation log of the object cache on an SQLite table and
checks every answer the cache gave. One operation per line, tab-separated,
the cache's answer last:

  next <id>                       the row id offered to the next object
  insert <id> <uuid> <title> <n> ok|refused
  update <id> <title> <n> ok|absent
  delete <id> ok|absent
  select <id> none|<title>,<n>
  find <title> <ids, ascending, comma-separated>
  count <number of objects>
"""
import sqlite3
import sys

CEILING = 2**63 - 1


def main(path):
    db = sqlite3.connect(":memory:")
    db.execute("create table obj (id integer primary key, uuid text not null unique, title text, n integer)")
    counter = 1
    checked = 0
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        fields = line.rstrip("\n").split("\t")
        op, answer = fields[0], fields[-1]
        if op == "next":
            candidate = counter
            while db.execute("select 1 from obj where id = ?", (candidate,)).fetchone():
                candidate += 1
                if candidate >= CEILING:
                    candidate = 1
                counter = candidate
            expected = str(candidate)
        elif op == "insert":
            row = (int(fields[1]), fields[2].lower(), fields[3], int(fields[4]))
            try:
                db.execute("insert into obj values (?, ?, ?, ?)", row)
                expected = "ok"
            except sqlite3.IntegrityError:
                expected = "refused"
        elif op == "update":
            cursor = db.execute("update obj set title = ?, n = ? where id = ?", (fields[2], int(fields[3]), int(fields[1])))
            expected = "ok" if cursor.rowcount == 1 else "absent"
        elif op == "delete":
            cursor = db.execute("delete from obj where id = ?", (int(fields[1]),))
            expected = "ok" if cursor.rowcount == 1 else "absent"
        elif op == "select":
            row = db.execute("select title, n from obj where id = ?", (int(fields[1]),)).fetchone()
            expected = "none" if row is None else "%s,%d" % row
        elif op == "find":
            rows = db.execute("select id from obj where title = ? order by id", (fields[1],)).fetchall()
            expected = ",".join(str(r[0]) for r in rows)
        elif op == "count":
            expected = str(db.execute("select count(*) from obj").fetchone()[0])
        else:
            print("line %d: unknown operation %r" % (number, op))
            return 1
        if expected != answer:
            print("line %d: %s: the cache answered %r, the model %r" % (number, line.strip(), answer, expected))
            return 1
        checked += 1
    print("cache model agrees over %d operations" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
