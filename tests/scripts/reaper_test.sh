#!/usr/bin/env bash
# The test reaper ends what a test started, detached daemons among it, also
# when whatever runs it (CTest) dies without a word: killed outright or sent
# SIGTERM, which CTest does not pass on to its tests. A finished command's
# exit status comes through unchanged.
set -euo pipefail
reaper=${1:?usage: reaper_test.sh <test-reaper>}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# The command the reaper runs: a child it waits for, and a daemon that left its
# parent (a subshell that ended), each writing its pid.
# It also leaves a file in its temporary folder.
command='touch "$TMPDIR/left"; echo "$TMPDIR" >"$0/tmp"; sleep 300 & echo $! >"$0/child"; (sleep 300 & echo $! >"$0/daemon"); wait'

# An ended process the reaper did not wait for stays a zombie of whichever
# process adopts it: only a process that still runs counts.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# Waits for a file to appear or for processes to end, up to a limit that only
# a stuck run reaches.
wait_file() { for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }
wait_no_path() { for _ in $(seq 600); do [ -e "$1" ] || return 0; sleep 0.1; done; return 1; }
wait_gone() {
  for _ in $(seq 600); do
    local left=0
    for pid in "$@"; do if alive "$pid"; then left=1; fi; done
    [ "$left" -eq 0 ] && return 0
    sleep 0.1
  done
  return 1
}

failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# How the runner dies: a signal the runner cannot handle, and the one CTest
# dies of by default.
for signal in KILL TERM; do
  case_dir="$dir/$signal"
  mkdir -p "$case_dir"
  # The runner stands in for CTest: it starts the reaper and reads its output
  # itself, so that the reaper's words about what it ends go to a pipe that
  # no one reads any more.
  mkfifo "$case_dir/out"
  bash -c '"$1" bash -c "$2" "$3" 2>"$3/out" & exec 4<"$3/out"; while read -r _ <&4; do :; done' \
    runner "$reaper" "$command" "$case_dir" &
  runner=$!
  if ! wait_file "$case_dir/child" || ! wait_file "$case_dir/daemon"; then
    fail "runner killed with SIG$signal: the command did not start"
    kill -KILL "$runner" 2>/dev/null || true
    continue
  fi
  child=$(cat "$case_dir/child")
  daemon=$(cat "$case_dir/daemon")
  kill "-$signal" "$runner"
  wait "$runner" 2>/dev/null || true
  if ! wait_gone "$child" "$daemon"; then
    fail "runner killed with SIG$signal: left running $(for p in "$child" "$daemon"; do alive "$p" && printf "%s " "$p"; done)"
    kill -KILL "$child" "$daemon" 2>/dev/null || true
  fi
  tmp=$(cat "$case_dir/tmp")
  wait_no_path "$tmp" || fail "runner killed with SIG$signal: the command's temporary folder $tmp is left"
done

# The temporary folder: the command's own, inside the one the reaper was given,
# which stays named for what tests share. Whatever the command left there goes,
# a folder without permissions too, and a link is removed, not followed.
outer="$dir/outer"
mkdir -p "$outer"
echo keep >"$dir/kept"
TMPDIR="$outer" "$reaper" bash -c '
  echo "$TMPDIR" >"$0/inner"; echo "$SABLEWICK_TEST_SHARED_TMPDIR" >"$0/shared"
  mkdir -p "$TMPDIR/a/locked" && touch "$TMPDIR/a/locked/file" && chmod 000 "$TMPDIR/a/locked" "$TMPDIR/a"
  ln -s "$0/kept" "$TMPDIR/link"; mkdir "$TMPDIR/linked"; ln -s "$0" "$TMPDIR/linked/up"' "$dir" 2>/dev/null ||
  fail "a command writing its temporary folder failed"
inner=$(cat "$dir/inner")
case "$inner" in
  "$outer"/?*) ;;
  *) fail "the command's temporary folder $inner is not a folder of its own in $outer" ;;
esac
[ "$(cat "$dir/shared")" = "$outer" ] || fail "the shared temporary folder: got $(cat "$dir/shared"), want $outer"
# The notes that keep handed-out ports from other tests are shared by design.
left=$(ls -A "$outer" | grep -vx sablewick-test-ports || true)
[ -z "$left" ] || fail "left in the temporary folder: $left"
[ "$(cat "$dir/kept")" = keep ] || fail "a file a link in the temporary folder pointed at was touched"
[ -e "$dir/inner" ] || fail "a folder a link in the temporary folder pointed at was emptied"

# A command that ends by itself: its status comes back, and the daemon it left
# is ended before the reaper returns.
status=0
"$reaper" bash -c '(sleep 300 & echo $! >"$0/left"); exit 3' "$dir" 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "a command's own exit status: got $status, want 3"
left=$(cat "$dir/left")
if alive "$left"; then
  fail "the daemon a finished command left is still running"
  kill -KILL "$left" 2>/dev/null || true
fi

[ "$failures" -eq 0 ] || exit 1
# Each port setting the test leaves unset gets a port of the test's own, never
# the program's default; one the test sets is kept as it is.
env -u SABLEWICK_IPFS_API_PORT -u SABLEWICK_IPFS_GATEWAY_PORT -u SABLEWICK_REHEARSE_RPC_PORT \
  SABLEWICK_ELECTRUM_PORT=1234 "$reaper" bash -c \
  'echo "$SABLEWICK_IPFS_API_PORT $SABLEWICK_IPFS_GATEWAY_PORT $SABLEWICK_REHEARSE_RPC_PORT $SABLEWICK_ELECTRUM_PORT" >"$0/ports"' \
  "$dir" 2>/dev/null || fail "a command reading its ports failed"
read -r api gateway practice electrum <"$dir/ports"
for port in "$api" "$gateway" "$practice"; do
  case "$port" in
    5001 | 8080 | 19766 | '' | *[!0-9]*) fail "a port setting left unset became \"$port\", not a port of the test's own" ;;
  esac
done
[ "$api" != "$gateway" ] && [ "$gateway" != "$practice" ] && [ "$api" != "$practice" ] ||
  fail "the unset port settings share a port: $api $gateway $practice"
[ "$electrum" = 1234 ] || fail "a port setting the test gave became $electrum"

echo "reaper: every case passed"
