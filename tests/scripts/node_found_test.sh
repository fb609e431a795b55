#!/usr/bin/env bash
# The start script's line about the node it found: the shipped practice node
# must be named as such, a real ravend on PATH wins over it, and no node at all
# is said too. Fake node programs in a temporary folder print the version lines.
set -euo pipefail
script=${1:?usage: node_found_test.sh <scripts/node-found>}

for place in /opt/homebrew/bin/ravend /usr/local/bin/ravend; do
  if [ -e "$place" ]; then echo "skipped: this machine has $place, which the look-up finds first"; exit 77; fi
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/exe/vendor" "$dir/path" "$dir/bare"
fake() {  # fake <file> <version line>
  printf '#!/bin/sh\necho "%s"\necho "Copyright (C) 2025 The Ravencoin Core developers"\n' "$2" >"$1"
  chmod +x "$1"
}
fake "$dir/exe/vendor/ravend" 'Ravencoin Core Daemon version v4.8.0-standin'
base_path=$(dirname "$(command -v timeout)"):$(dirname "$(command -v grep)"):/usr/bin:/bin

failures=0
expect() {  # expect <what> <PATH> <exe dir> <pattern>
  local got
  got=$(HOME="$dir/home" PATH="$2" "$script" "$3")
  if [ "$(printf '%s\n' "$got" | wc -l)" -ne 1 ] || ! [[ $got == $4 ]]; then
    echo "FAIL $1: got «$got», want $4"
    failures=$((failures + 1))
  fi
}

expect "the shipped practice node" "$base_path" "$dir/exe" "node: the shipped practice stand-in ($dir/exe/vendor/ravend)*연습용 대역 노드*"
expect "no node anywhere" "$base_path" "$dir/bare" "node: no ravend found*"

fake "$dir/path/ravend" 'Ravencoin Core Daemon version v4.8.0.0-4a3ab9a2b'
expect "a real node on PATH before the shipped one" "$dir/path:$base_path" "$dir/exe" "node: ravend v4.8.0.0-4a3ab9a2b ($dir/path/ravend)"

mkdir -p "$dir/home/.local/bin"
fake "$dir/home/.local/bin/ravend" 'Ravencoin Core Daemon version v4.8.0-standin'
expect "the practice node copied into ~/.local/bin" "$dir/path:$base_path" "$dir/exe" "node: the shipped practice stand-in ($dir/home/.local/bin/ravend)*"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
