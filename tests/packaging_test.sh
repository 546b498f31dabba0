#!/usr/bin/env bash
# The Debian package, checked as a user of the installed tool would meet
# it. Arguments: source dir, build dir.
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The Debian package installs the same files; its binary runs.
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
  deb=$(ls "$scratch"/*.deb)
  dpkg -x "$deb" "$scratch/deb"
  [ "$("$scratch/deb/usr/bin/fyldra" --version)" = "fyldra 0.1.0" ]
  [ -f "$scratch/deb/usr/share/man/man1/fyldra.1" ]
  [ -f "$scratch/deb/usr/share/bash-completion/completions/fyldra" ]
fi
echo "packaging checks passed"
