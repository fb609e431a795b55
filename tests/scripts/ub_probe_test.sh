#!/usr/bin/env bash
# Undefined behaviour in the program's own code stops it at once, and the
# report names the file and line of the check, however scripts/test has the
# checks report (a trap reported by AddressSanitizer, or the checks' own words).
set -uo pipefail
probe=${1:?usage: ub_probe_test.sh <ub-probe>}
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_sigill=1:abort_on_error=0"

out=$("$probe" 2 3 2>&1)
[ "$?" -eq 0 ] && [ "$out" = 5 ] || { echo "FAIL a sound addition: $out"; exit 1; }

out=$("$probe" 2147483647 1 2>&1)
status=$?
failures=0
[ "$status" -ne 0 ] || { echo "FAIL an overflowing addition ran on"; failures=1; }
case "$out" in
  *"AddressSanitizer: ILL"* | *"runtime error: signed integer overflow"*) ;;
  *) echo "FAIL no sanitizer report:"; echo "$out"; failures=1 ;;
esac
grep -q 'ub_probe.cpp:12' <<<"$out" || { echo "FAIL the report does not name the check's line:"; echo "$out"; failures=1; }
[ "$failures" -eq 0 ] && echo "ub-probe: every case passed"
exit "$failures"
