#!/usr/bin/env bash
# The web download side by side with `curl -o` of the same URL: a 64 MiB file from the local test
# server on 127.0.0.1, each run RUNS times (default 3), the median of each figure printed.
#   benchmarks/download_bench.sh [BUILD_DIR]   (default build/bench; configured here when missing)
# Rows: the download as shipped (1 ms pause after every block), the same with the pauses skipped
# (to show what they cost), and curl. Files are written to tmpfs (/dev/shm) when there is one, as
# on the device, whose /tmp is in RAM.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build/bench}
RUNS=${RUNS:-3}
SIZE_MIB=64

if [ ! -x "$BUILD/benchmarks/download_driver" ]; then
  cmake -S . -B "$BUILD" -DUPDATE_WERROR=ON -DUPDATE_BENCHMARKS=ON -DUPDATE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)" --target download_driver >/dev/null
DRIVER=$ROOT/$BUILD/benchmarks/download_driver

BASE=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && BASE=/dev/shm
WORK=$(mktemp -d "$BASE/dlb.XXXXXX")
SERVER_PID=
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

head -c $((SIZE_MIB << 20)) /dev/urandom > "$WORK/big.bin"
mkfifo "$WORK/ctl"
exec 3<>"$WORK/ctl"   # the server ends when this closes
/usr/bin/python3 tests/servers/http_server.py --root "$WORK" <"$WORK/ctl" >"$WORK/ports" &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/ports" ] && break; sleep 0.05; done
read -r _ HTTP_PORT _ _ <"$WORK/ports"
URL="http://127.0.0.1:$HTTP_PORT/big.bin"

# Runs a command once; prints "wall user sys maxrss_kib" and its stderr's last line.
measure() {
  /usr/bin/python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
wall = time.monotonic() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
last = (done.stderr.strip().splitlines() or [""])[-1]
if done.returncode != 0:
    sys.exit("failed (%d): %s" % (done.returncode, done.stderr))
print("%.3f %.3f %.3f %d %s" % (wall, use.ru_utime, use.ru_stime, use.ru_maxrss, last))
EOF
}

# One row: the median over RUNS of wall, user, sys, peak RSS, and the pause figures.
row() {
  local name=$1; shift
  local out=$WORK/out.$RANDOM
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/dl" && mkdir "$WORK/dl"
    measure "$@" >>"$out"
    cmp -s "$WORK/big.bin" "$WORK/dl/Program.bin" || { echo "$name: downloaded bytes differ" >&2; exit 1; }
  done
  /usr/bin/python3 - "$name" "$out" <<'EOF'
import statistics, sys
name, path = sys.argv[1], sys.argv[2]
rows = [line.split() for line in open(path)]
def med(i): return statistics.median(float(r[i]) for r in rows)
extra = dict(kv.split("=") for r in rows[:1] for kv in r[4:] if "=" in kv)
pauses = [float(dict(kv.split("=") for kv in r[4:] if "=" in kv).get("pause_s", "nan")) for r in rows]
pause = statistics.median(pauses)
wall = med(0)
share = "%5.1f %%" % (100 * pause / wall) if pause == pause and pause > 0 else "    -"
count = extra.get("pauses", "-")
print("%-26s %8.3f %8.3f %8.3f %8.3f %9.1f %8s %8s %8s" % (
    name, wall, med(1), med(2), med(1) + med(2), med(3) / 1024, count,
    "%.3f" % pause if pause == pause else "-", share))
EOF
}

echo "64 MiB over http://127.0.0.1 into $BASE, median of $RUNS runs"
printf '%-26s %8s %8s %8s %8s %9s %8s %8s %8s\n' "" "wall s" "user s" "sys s" "CPU s" \
  "peak MiB" "pauses" "pause s" "of wall"
row "update (1 ms pause)" "$DRIVER" "$URL" "$WORK/dl"
row "update (pauses skipped)" "$DRIVER" "$URL" "$WORK/dl" nopause
row "curl -o" curl -s -S -o "$WORK/dl/Program.bin" "$URL"
