-- The one wrk script of the benchmark. It ends a run with one line of JSON:
-- requests, bytes, errors by kind and latency percentiles (microseconds),
-- which bench/report.mjs reads from the output that drive.mjs keeps.
--   BENCH_BODY=FILE   every request is a POST of FILE's bytes
--   BENCH_FOLLOW=1    polls carry the newest version this thread has been
--                     sent, as a screen does: 204 until the state changes
local bodyFile = os.getenv("BENCH_BODY")
if bodyFile and bodyFile ~= "" then
  local f = assert(io.open(bodyFile, "rb"))
  wrk.method = "POST"
  wrk.body = f:read("*a")
  f:close()
  wrk.headers["Content-Type"] = "application/json"
end

if os.getenv("BENCH_FOLLOW") == "1" then
  local base = wrk.path:gsub("%?.*$", "")
  local held = "-1"
  request = function()
    return wrk.format(nil, base .. "?v=" .. held)
  end
  response = function(status, headers, body)
    if status == 200 then
      local v = body:match('"v":(%-?%d+)}$')
      if v then held = v end
    end
  end
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"duration_us":%d,"bytes":%d,"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d,' ..
    '"p50_us":%d,"p90_us":%d,"p99_us":%d,"max_us":%d}\n',
    summary.requests, summary.duration, summary.bytes, e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max))
end
