#!/usr/bin/env bash
# tools/setup.sh takes the backports mirror from the machine's own apt sources:
# one-line .list files and deb822 .sources files, skipping other suites,
# disabled entries and source-only entries.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
expect() {  # expected output, then the files
  local want=$1
  shift
  local got
  got=$(tools/setup.sh --mirror "$@")
  if [ "$got" != "$want" ]; then echo "FAIL: $* gave '$got', expected '$want'" >&2; fail=1; fi
}
. /etc/os-release 2>/dev/null || true
suite=${VERSION_CODENAME:-bookworm}

printf 'deb http://security.example/debian-security %s-security main\n' "$suite" >"$dir/security.list"
printf '# comment\ndeb [arch=amd64 signed-by=/k.gpg] http://one.example/debian %s main\n' "$suite" >"$dir/one.list"
printf 'deb-src http://src.example/debian %s main\ndeb http://upd.example/debian %s-updates main\n' "$suite" "$suite" \
  >"$dir/updates.list"
printf 'Types: deb\nURIs: http://sec.example/debian-security\nSuites: %s-security\n\nTypes: deb-src deb\nURIs: http://proxy.example:3142/debian\nSuites: %s-updates %s\nComponents: main\n' \
  "$suite" "$suite" "$suite" >"$dir/two.sources"
printf 'Types: deb\nURIs: http://off.example/debian\nSuites: %s\nEnabled: no\n' "$suite" >"$dir/off.sources"
printf 'Types: deb-src\nURIs: http://srconly.example/debian\nSuites: %s\n' "$suite" >"$dir/srconly.sources"

expect "http://one.example/debian" "$dir/security.list" "$dir/one.list"
expect "http://upd.example/debian" "$dir/updates.list"
expect "http://proxy.example:3142/debian" "$dir/two.sources"
expect "http://one.example/debian" "$dir/off.sources" "$dir/srconly.sources" "$dir/one.list"
expect "" "$dir/security.list" "$dir/off.sources" "$dir/missing.list"
exit $fail
