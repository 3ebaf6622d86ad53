#!/usr/bin/env bash
# The server under load beside two peers, nginx and a Node.js relay, all on
# 127.0.0.1; then memory per idle connection, poll latency while the state
# changes 20 times a second, instructions per poll and the JSON micro
# benchmark. Installs what is missing and builds into build/bench.
#   bench/run.sh           full run, several minutes; writes bench/results/latest.{md,png}
#   bench/run.sh --smoke   the whole pipeline in seconds; writes build/bench/results/,
#                          judges no figure, fails only when something is broken
set -euo pipefail

smoke=0
case "${1:-}" in
  --smoke) smoke=1 ;;
  "") ;;
  *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="$root/build/bench"
export DEBIAN_FRONTEND=noninteractive

if [ "$smoke" = 1 ]; then
  rounds=1 secs=1 idle_n=500 cost_n=200 micro_time=0.01 micro_reps=1 lifetime=600
  out="$build/results"
else
  rounds=3 secs=5 idle_n=10000 cost_n=2000 micro_time=0.5 micro_reps=3 lifetime=3600
  out="$here/results"
fi

say() { printf '\n== %s\n' "$*" >&2; }
fail() { printf 'bench/run.sh: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------- installs

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
apt_install() {
  [ $# -eq 0 ] && return 0
  say "installing: $*"
  "${as_root[@]}" apt-get update -qq </dev/null
  # Keep a package's own service (nginx on port 80) from starting.
  local blocker=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    blocker=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$blocker" >/dev/null
    "${as_root[@]}" chmod +x "$blocker"
  fi
  local rc=0
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" </dev/null || rc=$?
  [ -z "$blocker" ] || "${as_root[@]}" rm -f "$blocker"
  [ "$rc" -eq 0 ] || fail "apt-get install $* failed"
}

perf_works=0
perf stat -e instructions -x, true >/dev/null 2>&1 &&
  perf stat -e instructions -x, true 2>&1 >/dev/null | grep -q '^[0-9]' && perf_works=1

missing=()
have_pkg() { dpkg -s "$1" >/dev/null 2>&1; }
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
command -v curl >/dev/null || missing+=(curl)
[ -f /usr/include/boost/beast.hpp ] || missing+=(libboost-dev)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
if ! command -v nginx >/dev/null && ! [ -x /usr/sbin/nginx ]; then
  # Newer Debian releases have only "nginx".
  if apt-cache show nginx-light >/dev/null 2>&1; then missing+=(nginx-light); else missing+=(nginx); fi
fi
command -v wrk >/dev/null || missing+=(wrk)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
command -v node >/dev/null || missing+=(nodejs)
[ "$perf_works" = 1 ] || command -v valgrind >/dev/null || missing+=(valgrind)
apt_install "${missing[@]}"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

# ---------------------------------------------------------------- build

say "building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVORI_BENCH=ON -DKALVORI_TESTS=OFF >/dev/null
cmake --build "$build"
kalvori="$build/kalvori"
tool="$build/bench/kalvori_benchtool"
micro="$build/bench/kalvori_micro"

# ---------------------------------------------------------------- set-up

work="$(mktemp -d "${TMPDIR:-/tmp}/kalvori-bench.XXXXXX")"
chmod 755 "$work"  # nginx's workers may run as another user
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fd_limit="$(ulimit -n)"
if [ "$fd_limit" != unlimited ] && [ "$idle_n" -gt $((fd_limit - 200)) ]; then
  echo "only $fd_limit file descriptors allowed: $((fd_limit - 200)) idle connections instead of $idle_n" >&2
  idle_n=$((fd_limit - 200))
fi

workers="$(getconf _NPROCESSORS_ONLN 2>/dev/null || nproc)"
[ "$workers" -ge 2 ] || workers=2
cpus="$(nproc)"
threads=$((cpus < 4 ? cpus : 4))
[ "$threads" -ge 1 ] || threads=1

mkdir -p "$work/stub" "$work/home" "$work/data" "$out"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/xdg-open"
chmod +x "$work/stub/xdg-open"

"$tool" state 16384 compact >"$work/data/state-16k.json"
"$tool" state 65536 compact >"$work/data/state-64k.json"
"$tool" state 1048576 compact >"$work/data/state-1m.json"
"$tool" media 16384 >"$work/data/media-16k.json"

screen_src=""
for f in "$build/screen.html" "$root/pages/dist/screen.html" "$root/pages/src/screen.html"; do
  if [ -f "$f" ]; then screen_src="$f"; break; fi
done
[ -n "$screen_src" ] || fail "no screen.html found"

# Runs a command in folder $3 in the background, ended by `timeout` at the
# latest; the command's own PID goes to the file $1. Ending the `timeout`
# (last_spawn) ends the command.
spawn() {
  local pidfile="$1" log="$2" dir="$3"
  shift 3
  (cd "$dir" && exec timeout --kill-after=5 "$lifetime" bash -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$@") \
    >"$log" 2>&1 </dev/null &
  last_spawn=$!
  pids+=("$last_spawn")
}

wait_http() {  # PORT PATH; fails when nothing answers within ~20 s
  local i
  for i in $(seq 200); do
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1$2" && return 0
    sleep 0.1
  done
  return 1
}

wait_pidfile() {
  local i
  for i in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# Starts the server in folder $1; sets k_port, k_pid and k_spawn.
start_kalvori() {
  local dir="$1"
  shift
  mkdir -p "$dir"
  cp "$screen_src" "$dir/screen.html"
  rm -f "$dir/pid" "$dir/out.log"
  spawn "$dir/pid" "$dir/out.log" "$dir" env PATH="$work/stub:$PATH" HOME="$work/home" "$@" "$kalvori" 0
  k_spawn=$last_spawn
  local i
  k_port=""
  for i in $(seq 600); do
    k_port="$(grep -ao 'http://localhost:[0-9]*' "$dir/out.log" 2>/dev/null | head -1 | sed 's/.*://')" || true
    [ -n "$k_port" ] && break
    kill -0 "$k_spawn" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$k_port" ] || { cat "$dir/out.log" >&2 || true; fail "kalvori did not start"; }
  wait_pidfile "$dir/pid" || fail "kalvori's pid is unknown"
  k_pid="$(cat "$dir/pid")"
  wait_http "$k_port" /info || fail "kalvori does not answer"
}

# nginx in folder $1 with $2 worker processes; sets n_port and n_pid.
start_nginx() {
  local dir="$1" nworkers="$2" extra="${3:-}"
  mkdir -p "$dir/www" "$dir/tmp"
  n_port="$("$tool" freeport)"
  local nofile="$fd_limit"
  [ "$nofile" = unlimited ] && nofile=65536
  sed -e "s|@WORKERS@|$nworkers|; s|@DIR@|$dir|g; s|@PORT@|$n_port|; s|^worker_rlimit_nofile .*|worker_rlimit_nofile $nofile;|" \
    "$here/nginx.conf" >"$dir/nginx.conf"
  [ -z "$extra" ] || printf '%s\n' "$extra" >>"$dir/nginx.conf"
  cp "$screen_doc" "$dir/www/screen.html"
  cp "$work/data/poll-16k.json" "$dir/www/poll-16k.json"
  cp "$work/data/poll-1m.json" "$dir/www/poll-1m.json"
  cp "$work/data/media-16k.json" "$dir/www/media-16k.json"
  chmod -R a+rX "$dir"
  spawn "$dir/spawn.pid" "$dir/out.log" "$dir" "${nginx_prefix[@]}" "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
  n_spawn=$last_spawn
  wait_http "$n_port" /state || { cat "$dir/error.log" >&2 || true; fail "nginx did not start"; }
  n_pid="$(cat "$dir/nginx.pid")"
}

# The Node.js relay; sets j_port and j_pid.
start_node() {
  local dir="$1"
  mkdir -p "$dir"
  j_port="$("$tool" freeport)"
  spawn "$dir/pid" "$dir/out.log" "$dir" node "$here/relay.mjs" "$j_port" "$screen_doc"
  j_spawn=$last_spawn
  wait_http "$j_port" /info || { cat "$dir/out.log" >&2 || true; fail "the Node.js relay did not start"; }
  j_pid="$(cat "$dir/pid")"
}

post() {  # PORT PATH FILE
  local code
  code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H 'Content-Type: application/json' \
    --data-binary "@$3" "http://127.0.0.1:$1$2")"
  [ "$code" = 204 ] || fail "POST $2 on port $1 answered $code"
}

current_version() {  # PORT
  curl -s --max-time 30 "http://127.0.0.1:$1/state?v=-1" | tail -c 40 | sed -n 's/.*"v":\(-\{0,1\}[0-9]*\)}$/\1/p'
}

clk_tck="$(getconf CLK_TCK)"
cpu_ticks() {  # PID: user + system CPU time of it and its children, in clock ticks
  local total=0 p t
  for p in "$1" $(pgrep -P "$1" || true); do
    t="$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}' || true)"
    total=$((total + ${t:-0}))
  done
  echo "$total"
}

rss_kb() {  # PID: VmRSS of it and its children, in KB
  local total=0 p v
  for p in "$1" $(pgrep -P "$1" || true); do
    v="$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)"
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# ---------------------------------------------------------------- servers

say "starting kalvori, nginx ($workers workers) and the Node.js relay"
start_kalvori "$work/k"
# The bytes the peers serve are the server's own answers.
post "$k_port" /state "$work/data/state-16k.json"
curl -s --max-time 30 "http://127.0.0.1:$k_port/state?v=-1" >"$work/data/poll-16k.json"
post "$k_port" /state "$work/data/state-1m.json"
curl -s --max-time 30 "http://127.0.0.1:$k_port/state?v=-1" >"$work/data/poll-1m.json"
post "$k_port" /media "$work/data/media-16k.json"
screen_doc="$work/data/screen.html"
code="$(curl -s -o "$screen_doc" -w '%{http_code}' --max-time 30 "http://127.0.0.1:$k_port/screen")"
[ "$code" = 200 ] || fail "kalvori's /screen answered $code"

nginx_prefix=()
start_nginx "$work/nginx" "$workers"
start_node "$work/node"
post "$j_port" /state "$work/data/state-16k.json"
cmp -s <(curl -s "http://127.0.0.1:$j_port/state?v=-1" | sed 's/,"v":[0-9]*}$//') \
  <(sed 's/,"v":[0-9]*}$//' "$work/data/poll-16k.json") ||
  echo "note: the Node.js relay's 16 KB answer differs from kalvori's in its bytes" >&2

# ---------------------------------------------------------------- load

runs="$work/runs.jsonl"
: >"$runs"
broken=0

# Sets the state a scenario needs on server $2 and prints its URL.
prepare() {  # SCENARIO SERVER
  local s="$1" srv="$2" port
  case "$srv" in kalvori) port=$k_port ;; nginx) port=$n_port ;; node) port=$j_port ;; esac
  case "$s:$srv" in
    poll204-*:nginx) echo "http://127.0.0.1:$port/state?v=1" ;;
    poll204-*:*)
      post "$port" /state "$work/data/state-16k.json"
      echo "http://127.0.0.1:$port/state?v=$(current_version "$port")" ;;
    poll200-16k:nginx) echo "http://127.0.0.1:$port/poll-16k.json" ;;
    poll200-16k:*) post "$port" /state "$work/data/state-16k.json"; echo "http://127.0.0.1:$port/state?v=-1" ;;
    poll200-1m:nginx) echo "http://127.0.0.1:$port/poll-1m.json" ;;
    poll200-1m:*) post "$port" /state "$work/data/state-1m.json"; echo "http://127.0.0.1:$port/state?v=-1" ;;
    media-16k:nginx) echo "http://127.0.0.1:$port/media-16k.json" ;;
    media-16k:*) post "$port" /media "$work/data/media-16k.json"; echo "http://127.0.0.1:$port/media" ;;
    screen:*) echo "http://127.0.0.1:$port/screen" ;;
    post-16k:*) echo "http://127.0.0.1:$port/state" ;;
    info:*) echo "http://127.0.0.1:$port/info" ;;
  esac
}

# One wrk run; appends its line to $runs.
load() {  # SCENARIO SERVER ROUND CONNECTIONS URL [BODYFILE] [FOLLOW]
  local s="$1" srv="$2" r="$3" c="$4" url="$5" body="${6:-}" follow="${7:-}" res rc=0 pid t0 t1
  case "$srv" in kalvori) pid=$k_pid ;; nginx) pid=$n_pid ;; node) pid=$j_pid ;; esac
  t0="$(cpu_ticks "$pid")"
  res="$(BENCH_BODY="$body" BENCH_FOLLOW="$follow" wrk -t"$threads" -c"$c" -d"${secs}s" --timeout 5s \
    -s "$here/wrk.lua" "$url" 2>&1)" || rc=$?
  t1="$(cpu_ticks "$pid")"
  local line
  line="$(printf '%s\n' "$res" | grep '^{"requests"' | tail -1 || true)"
  if [ "$rc" -ne 0 ] || [ -z "$line" ]; then
    printf '%s\n' "$res" >&2
    echo "wrk failed: $s on $srv" >&2
    broken=1
    return 0
  fi
  printf '{"scenario":"%s","server":"%s","round":%d,"connections":%d,"cpu_s":%s,"r":%s}\n' "$s" "$srv" "$r" "$c" \
    "$(awk -v t=$((t1 - t0)) -v hz="$clk_tck" 'BEGIN {printf "%.3f", t / hz}')" "$line" >>"$runs"
  local errs
  errs="$(printf '%s' "$line" | sed 's/.*"connect":\([0-9]*\),"read":\([0-9]*\),"write":\([0-9]*\),"status":\([0-9]*\),"timeout":\([0-9]*\).*/\1 \2 \3 \4 \5/')"
  local req
  req="$(printf '%s' "$line" | sed 's/^{"requests":\([0-9]*\).*/\1/')"
  printf '  %-12s %-8s round %d: %8d requests, errors (connect read write status timeout) %s\n' \
    "$s" "$srv" "$r" "$req" "$errs" >&2
  if [ "$errs" != "0 0 0 0 0" ] || [ "$req" -eq 0 ]; then
    echo "wrk reported errors: $s on $srv" >&2
    broken=1
  fi
}

scenarios=(
  "poll204-64 64 kalvori nginx node"
  "poll204-1024 1024 kalvori nginx node"
  "poll200-16k 64 kalvori nginx node"
  "poll200-1m 64 kalvori nginx node"
  "media-16k 64 kalvori nginx node"
  "screen 64 kalvori nginx node"
  "post-16k 16 kalvori node"
  "info 64 kalvori node"
)
say "load: $rounds round(s) of ${secs} s per scenario and server, wrk -t$threads"
for line in "${scenarios[@]}"; do
  read -r s c servers <<<"$line"
  for r in $(seq "$rounds"); do
    for srv in $servers; do
      url="$(prepare "$s" "$srv")" || fail "setting up $s on $srv failed"
      body=""
      [ "$s" = post-16k ] && body="$work/data/state-16k.json"
      load "$s" "$srv" "$r" "$c" "$url" "$body"
    done
  done
done

# Polls that follow the version while one client posts a 64 KB state 20 times a second.
say "polls while the state changes 20 times a second"
for r in $(seq "$rounds"); do
  for srv in kalvori node; do
    case "$srv" in kalvori) port=$k_port ;; node) port=$j_port ;; esac
    "$tool" post "$port" /state "$work/data/state-64k.json" 20 "$((secs + 1))" >"$work/posts.txt" &
    poster=$!
    pids+=("$poster")
    load "changing-64k" "$srv" "$r" 64 "http://127.0.0.1:$port/state?v=-1" "" 1
    wait "$poster" || { echo "the posting client failed on $srv" >&2; broken=1; }
  done
done

kill "$n_spawn" 2>/dev/null || true
wait "$n_spawn" 2>/dev/null || true

# ---------------------------------------------------------------- memory per idle connection

extra="$work/extra.jsonl"
: >"$extra"
idle_test() {  # NAME PID PORT PATH
  local name="$1" pid="$2" port="$3" path="$4" before after
  "$tool" polls "$port" 20 "$path" || fail "warm-up polls failed on $name"
  sleep 0.5
  before="$(rss_kb "$pid")"
  rm -f "$work/idle.in"
  mkfifo "$work/idle.in"
  "$tool" idle "$port" "$idle_n" "$path" 120 <"$work/idle.in" >"$work/idle.out" 2>&1 &
  local client=$!
  pids+=("$client")
  exec 7>"$work/idle.in"
  local i ok=0
  for i in $(seq 1200); do
    grep -q '^ready' "$work/idle.out" 2>/dev/null && { ok=1; break; }
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$ok" = 1 ]; then
    sleep 1
    after="$(rss_kb "$pid")"
  fi
  exec 7>&-
  wait "$client" 2>/dev/null || true
  [ "$ok" = 1 ] || { cat "$work/idle.out" >&2; fail "idle connections to $name failed"; }
  printf '{"kind":"idle","server":"%s","connections":%d,"before_kb":%d,"after_kb":%d}\n' \
    "$name" "$idle_n" "$before" "$after" >>"$extra"
  printf '  %-8s %d idle connections: VmRSS %d KB -> %d KB\n' "$name" "$idle_n" "$before" "$after" >&2
}

say "memory with $idle_n idle connections (fresh servers)"
kill "$k_spawn" 2>/dev/null || true
wait "$k_spawn" 2>/dev/null || true
start_kalvori "$work/k-idle"
idle_test kalvori "$k_pid" "$k_port" "/state?v=0"
kill "$k_spawn" 2>/dev/null || true
start_nginx "$work/nginx-idle" "$workers"
idle_test nginx "$n_pid" "$n_port" "/state"
kill "$n_spawn" 2>/dev/null || true
kill "$j_spawn" 2>/dev/null || true
start_node "$work/node-idle"
idle_test node "$j_pid" "$j_port" "/state?v=0"

# ---------------------------------------------------------------- instructions per poll

count_instructions() {  # NAME PORT PATH N PID LOGDIR; prints the instructions the server ran for N polls
  local name="$1" port="$2" path="$3" n="$4" pid="$5"
  if [ "$perf_works" = 1 ]; then
    perf stat -e instructions -x, -o "$work/perf.$name.$n" -p "$pid" -- "$tool" polls "$port" "$n" "$path" ||
      fail "polls under perf failed on $name"
    awk -F, '/instructions/ {print $1; exit}' "$work/perf.$name.$n"
  fi
}

say "instructions per unchanged poll ($cost_n polls on one connection)"
if [ "$perf_works" = 1 ]; then
  cost_tool="perf stat"
  start_kalvori "$work/k-cost"
  base="$(count_instructions kalvori "$k_port" "/state?v=0" 0 "$k_pid")"
  full="$(count_instructions kalvori "$k_port" "/state?v=0" "$cost_n" "$k_pid")"
  printf '{"kind":"cost","server":"kalvori","tool":"perf","n":%d,"base":%s,"full":%s}\n' "$cost_n" "$base" "$full" >>"$extra"
  kill "$k_spawn" 2>/dev/null || true
else
  cost_tool="callgrind"
  # Each run: start under callgrind, N polls on one connection, stop; the
  # difference of the totals over the difference of N is one poll.
  callgrind_total() {  # FILE
    awk '/^totals:/ {print $2; exit} /^summary:/ {s=$2} END {if (s) print s}' "$1" | head -1
  }
  declare -A cg
  for n in 0 "$cost_n"; do
    start_kalvori "$work/k-cg-$n" valgrind --tool=callgrind --callgrind-out-file="$work/cg.kalvori.$n"
    "$tool" polls "$k_port" "$n" "/state?v=0" || fail "polls under callgrind failed"
    kill "$k_spawn" 2>/dev/null || true
    wait "$k_spawn" 2>/dev/null || true
    cg[kalvori.$n]="$(callgrind_total "$work/cg.kalvori.$n")"
  done
  for n in 0 "$cost_n"; do
    nginx_prefix=(valgrind --tool=callgrind --callgrind-out-file="$work/cg.nginx.$n")
    start_nginx "$work/nginx-cg-$n" 1 "master_process off;"
    "$tool" polls "$n_port" "$n" "/state" || fail "polls under callgrind failed on nginx"
    kill "$n_spawn" 2>/dev/null || true
    wait "$n_spawn" 2>/dev/null || true
    cg[nginx.$n]="$(callgrind_total "$work/cg.nginx.$n")"
  done
  nginx_prefix=()
  kb="${cg[kalvori.0]}" kf="${cg[kalvori.$cost_n]}" nb="${cg[nginx.0]}" nf="${cg[nginx.$cost_n]}"
  [ -n "$kb" ] && [ -n "$kf" ] || fail "no callgrind totals for kalvori"
  printf '{"kind":"cost","server":"kalvori","tool":"callgrind","n":%d,"base":%s,"full":%s}\n' "$cost_n" "$kb" "$kf" >>"$extra"
  if [ -n "$nb" ] && [ -n "$nf" ]; then
    printf '{"kind":"cost","server":"nginx","tool":"callgrind","n":%d,"base":%s,"full":%s}\n' "$cost_n" "$nb" "$nf" >>"$extra"
  fi
fi

# ---------------------------------------------------------------- micro benchmark

say "micro benchmark: jsonValid and pollDoc"
"$micro" --benchmark_min_time="$micro_time" --benchmark_repetitions="$micro_reps" \
  --benchmark_report_aggregates_only="$([ "$micro_reps" -gt 1 ] && echo true || echo false)" \
  --benchmark_out="$work/micro.json" --benchmark_out_format=json >&2 || fail "the micro benchmark failed"

# ---------------------------------------------------------------- report

say "report"
cat >"$work/meta.json" <<EOF
{"smoke":$([ "$smoke" = 1 ] && echo true || echo false),"rounds":$rounds,"seconds":$secs,"workers":$workers,"cpus":$cpus,
 "wrk_threads":$threads,"load_before":"$(cut -d' ' -f1-3 /proc/loadavg)","idle_n":$idle_n,"cost_tool":"$cost_tool",
 "cpu":"$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //; s/"//g')","kernel":"$(uname -r)",
 "nginx":"$("$nginx_bin" -v 2>&1 | sed 's/.*\///')","node":"$(node --version)",
 "wrk":"$(wrk --version 2>&1 | head -1 | awk '{print $2}')","date":"$(date -u +%Y-%m-%dT%H:%MZ)",
 "commit":"$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)",
 "screen_bytes":$(wc -c <"$screen_doc"),"poll16k_bytes":$(wc -c <"$work/data/poll-16k.json"),
 "poll1m_bytes":$(wc -c <"$work/data/poll-1m.json"),"media_bytes":$(wc -c <"$work/data/media-16k.json")}
EOF
node "$here/report.mjs" "$work/meta.json" "$runs" "$extra" "$work/micro.json" "$out/latest.md" "$work/chart.dat" ||
  fail "the report failed"
gnuplot -e "datafile='$work/chart.dat'; outfile='$out/latest.png'" "$here/chart.gp" || fail "gnuplot failed"
cat "$out/latest.md"
echo "written: $out/latest.md $out/latest.png" >&2

[ "$broken" = 0 ] || fail "some runs were broken (see above)"
