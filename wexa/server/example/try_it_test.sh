#!/bin/bash
# The README's walk-through of the demo server, run with curl and jq against
# the demo started as a child process on a dynamic loopback port (the same
# configuration as wexasrv_example.json but for the binding).
#
#   try_it_test.sh <wexasrv_example binary>

set -u
demo=$1
for tool in curl jq; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/wexasrv_try_it.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/demo.json" <<'EOF'
[{"id": "wexasrv_example",
  "bindings": [{"host": "127.0.0.1", "use_dynamic_port": true,
                "dynamic_port_min": 40000, "dynamic_port_max": 60000}],
  "wexa_versions": ["1.0"], "cors": true, "include_timestamp": true}]
EOF
"$demo" "$work/demo.json" >"$work/out" 2>"$work/err" &
pid=$!
base=
for _ in $(seq 1 200); do
  base=$(sed -n 's|^serving \(.*\)/$|\1|p' "$work/out")
  [ -n "$base" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$base" ]; then
  echo "the demo did not report that it serves:" >&2
  cat "$work/err" >&2
  exit 1
fi
doors="$base/vehicle/doors"

failures=0
# check <what> <jq filter that must be true> <json>
check() {
  if echo "$3" | jq -e "$2" >/dev/null 2>&1; then
    echo "ok   $1"
  else
    echo "FAIL $1: $2 on $(echo "$3" | head -c 600)"
    failures=$((failures + 1))
  fi
}
# status <what> <expected code> <curl arguments...>
status() {
  local what=$1 want=$2
  shift 2
  local got
  got=$(curl -s -o /dev/null -w '%{http_code}' "$@")
  if [ "$got" = "$want" ]; then
    echo "ok   $what ($got)"
  else
    echo "FAIL $what: status $got, not $want"
    failures=$((failures + 1))
  fi
}
# The value of one header field of a HEAD or GET answer (last line wins).
field() {
  tr -d '\r' | sed -n "s/^$1: //Ip" | tail -1
}

page=$(curl -s "$doors")
check "page of 25, total 30, two pages, a next link and no previous" \
  '(.data | length) == 25 and .paging.total == 30 and .paging.totalPages == 2
   and (.paging.next | test("\\$offset=25")) and (.paging | has("previous") | not) and .status == "ok"' "$page"
check "the next page holds the other 5" '(.data | length) == 5' \
  "$(curl -s "$base$(echo "$page" | jq -r .paging.next)")"
check '$limit=0 counts only' '.data == [] and .paging == {"total": 30}' "$(curl -s "$doors?\$limit=0")"

ids=$(curl -s "$doors?\$limit=30" | jq -r '.data[].id')
red=$(curl -s "$doors?color=red&\$limit=1" | jq -r '.data[0].id')
id() { echo "$ids" | sed -n "$(($1 + 1))p"; }
check "id cursor: the page starts at that id" \
  "[.data[].id] == [\"$(id 5)\", \"$(id 6)\", \"$(id 7)\"] and (.paging.previous | test(\"$(id 2)\"))" \
  "$(curl -s "$doors?\$offset=$(id 5)&\$limit=3")"
check "backward page: the five that end at the id" \
  "[.data[].id] == [\"$(id 8)\", \"$(id 9)\", \"$(id 10)\", \"$(id 11)\", \"$(id 12)\"]" \
  "$(curl -s "$doors?\$offset=$(id 12)&\$limit=-5")"
check "filter with sort and fields" \
  '[.data[].position] == [10,9,8,7,6,5,4,3,2,1] and (.data | all(keys == ["id","name","position","uri"]))' \
  "$(curl -s "$doors?color=red&\$sortby=-position&\$fields=position")"
status '$limit=abc' 400 "$doors?\$limit=abc"
check "404 envelope with a timestamp" \
  '.status == "error" and .code == 404 and .message == "Not Found" and (.timestamp | type) == "number"' \
  "$(curl -s "$base/vehicle/windows")"
status "filters on the service list" 400 "$base/?name=vehicle"
status "free text on the resource list of a service" 400 "$base/vehicle?\$q=doors"
check "a service's resource list carries the service without privileges" \
  '.service.name == "vehicle" and (.service | has("privileges") | not) and [.data[].name] == ["doors"]' \
  "$(curl -s "$base/vehicle")"
check "with a trailing / the list alone" 'has("service") | not' "$(curl -s "$base/vehicle/")"

# Creation: the body's id and uri are not taken.
made=$(curl -s -i -X POST -H 'Content-Type: application/json' \
  -d '{"id": "00000000-0000-0000-0000-000000000000", "uri": "/elsewhere", "position": 31, "color": "black"}' "$doors")
location=$(echo "$made" | field Location)
new_id=${location##*/}
if echo "$made" | head -1 | grep -q ' 201' && [[ $location == "$doors/"* ]]; then
  echo "ok   POST 201 with an absolute Location ($location)"
else
  echo "FAIL POST: $(echo "$made" | head -1), Location '$location'"
  failures=$((failures + 1))
fi
check "the new door is served at its Location" \
  ".data.id == \"$new_id\" and .data.position == 31 and .data.uri == \"/vehicle/doors/$new_id\"" "$(curl -s "$location")"
status "POST with the id of an existing door" 400 -X POST -H 'Content-Type: application/json' \
  -d "{\"id\": \"$(id 0)\"}" "$doors"
status "POST as a form" 415 -X POST -H 'Content-Type: application/x-www-form-urlencoded' -d 'x=1' "$doors"
fresh=0123abcd-0000-4000-8000-000000000001
put=$(curl -s -i -X PUT -H 'Content-Type: application/json' -d '{"position": 32}' "$doors/$fresh")
put_location=$(echo "$put" | field Location)
if echo "$put" | head -1 | grep -q ' 201' && [[ $put_location == "$doors/"* ]] && [[ $put_location != *"$fresh" ]]; then
  echo "ok   PUT to an unknown id creates under a fresh id"
else
  echo "FAIL PUT: $(echo "$put" | head -1), Location '$put_location'"
  failures=$((failures + 1))
fi
status "PUT of the null id" 400 -X PUT -H 'Content-Type: application/json' -d '{}' \
  "$doors/00000000-0000-0000-0000-000000000000"

identity=$(curl -s -i "$doors/$(id 0)?\$id")
if [ "$(echo "$identity" | tail -1)" = "$(id 0)" ] && echo "$identity" | field Content-Type | grep -q text/plain; then
  echo "ok   \$id as text"
else
  echo "FAIL \$id: $identity"
  failures=$((failures + 1))
fi
status "an element named in upper case is no element" 404 "$doors/$(id 0 | tr a-f A-F)"
status "a path below an element" 400 "$doors/$(id 0)/x"
status "an element path with a trailing /" 400 "$doors/$(id 0)/"
status OPTIONS 501 -X OPTIONS "$doors"
status PATCH 403 -X PATCH "$doors"
# Every envelope carries the second it was made in, and the ETag hashes the
# envelope: a GET and a HEAD on either side of a second's turn differ in it
# for that reason alone, so a differing pair is asked again, three times at
# most.
for _ in 1 2 3; do
  get_head=$(curl -s -D - -o /dev/null "$doors/$(id 1)" | tr -d '\r' | grep -vi '^date:' | sort)
  head_head=$(curl -s -I "$doors/$(id 1)" | tr -d '\r' | grep -vi '^date:' | sort)
  [ "$get_head" = "$head_head" ] && break
done
if [ "$get_head" = "$head_head" ] && echo "$get_head" | grep -qi '^content-length: [1-9]' &&
  echo "$get_head" | grep -qi '^etag: '; then
  echo "ok   HEAD headers equal GET's"
else
  echo "FAIL HEAD: $(diff <(echo "$get_head") <(echo "$head_head") | head -5)"
  failures=$((failures + 1))
fi
status "versioned Accept" 200 -H 'Accept: application/vnd.wexa.v1.0+json' "$doors"

# Updates by a query: every selected door, nothing else.
status "POST with a query updates the green doors" 200 -X POST -H 'Content-Type: application/json' \
  -d '{"state": "locked", "id": "ignored"}' "$doors?color=green"
check "ten green doors locked, none other" \
  '[.data[] | select(.state == "locked")] | length == 10 and all(.color == "green")' "$(curl -s "$doors?\$limit=40")"
status "POST with a query that selects nothing" 404 -X POST -H 'Content-Type: application/json' \
  -d '{"state": "x"}' "$doors?color=purple"

status "DELETE by filter" 200 -X DELETE "$doors?color=blue"
check "the blue doors are gone" '(.data | length) == 22 and ([.data[] | select(.color == "blue")] | length == 0)' \
  "$(curl -s "$doors?\$limit=40")"
status "DELETE of the resource itself" 400 -X DELETE "$doors"
status "DELETE of one field" 200 -X DELETE "$doors/$red?\$fields=color"
check "the field is gone, the rest stays" '(.data | has("color") | not) and (.data | has("position"))' \
  "$(curl -s "$doors/$red")"
status "DELETE of the name field" 400 -X DELETE "$doors/$red?\$fields=name"
status "DELETE of a field it lacks" 404 -X DELETE "$doors/$red?\$fields=color"
status "DELETE of a path below a door" 404 -X DELETE "$doors/$red/x"
status "... which left the door" 200 "$doors/$red"
status "DELETE of one door" 200 -X DELETE "$doors/$new_id"
status "... which is gone" 404 "$location"

cors=$(curl -s -D - -o /dev/null -H 'Origin: http://example.org' "$doors" | tr -d '\r')
if echo "$cors" | grep -qx 'Access-Control-Allow-Origin: \*' &&
  echo "$cors" | grep -qx 'Access-Control-Expose-Headers: location' &&
  ! echo "$cors" | grep -qi '^Access-Control-Allow-Credentials'; then
  echo "ok   CORS fields as configured, no credentials with *"
else
  echo "FAIL CORS: $(echo "$cors" | grep -i access-control)"
  failures=$((failures + 1))
fi

if ! kill -0 "$pid" 2>/dev/null; then
  echo "FAIL the demo ended during the walk-through:"
  cat "$work/err"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "all checks passed" || echo "$failures checks failed"
exit $((failures != 0))
