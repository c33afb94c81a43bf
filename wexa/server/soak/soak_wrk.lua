-- wrk script of the server soak: each connection GETs the paths given after
-- "--" in turn (starting at a random one), every answer's status is counted
-- per thread, and done() prints the sums for the test program:
--   STATUS <code> <count>      one line per status seen
--   BODY <count>               answers whose body is no JSON object or array
--   ERRORS connect=<n> read=<n> write=<n> timeout=<n>
-- The bodies themselves are parsed by the python3 checker, which fetches
-- the same paths at the same time.

local threads = {}

function setup(thread)
    table.insert(threads, thread)
end

local paths = {}
local turn = 1
counts = {}
bad_bodies = 0

function init(args)
    for i = 1, #args do
        paths[i] = args[i]
    end
    if #paths == 0 then
        paths[1] = "/"
    end
    math.randomseed(os.time() + #threads)
    turn = math.random(#paths)
end

function request()
    local path = paths[turn]
    turn = turn % #paths + 1
    return wrk.format("GET", path)
end

-- A cheap shape check of every body: the first and last characters that are
-- not blanks must be those of an object or an array.
local function json_shaped(body)
    if body == nil then
        return false
    end
    local first = body:match("^%s*(.)")
    local last = body:match("(.)%s*$")
    return (first == "{" and last == "}") or (first == "[" and last == "]")
end

function response(status, headers, body)
    counts[status] = (counts[status] or 0) + 1
    if not json_shaped(body) then
        bad_bodies = bad_bodies + 1
    end
end

function done(summary, latency, requests)
    local total = {}
    local bad = 0
    for _, thread in ipairs(threads) do
        for status, n in pairs(thread:get("counts")) do
            total[status] = (total[status] or 0) + n
        end
        bad = bad + thread:get("bad_bodies")
    end
    for status, n in pairs(total) do
        io.write(string.format("STATUS %d %d\n", status, n))
    end
    io.write(string.format("BODY %d\n", bad))
    local e = summary.errors
    io.write(string.format("ERRORS connect=%d read=%d write=%d timeout=%d\n", e.connect, e.read, e.write, e.timeout))
end
