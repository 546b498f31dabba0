#!/usr/bin/env bash
# The Debian packaging in debian/ agrees with the build: one version, the
# licence text of LICENSE, and the same installed files as a CMake install
# for /usr. (Building the package itself is left to dpkg-buildpackage,
# which runs this suite.) Arguments: source dir, build dir.
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# One version: the changelog's latest entry, the project and the binary.
changelog=$(sed -n '1s/^fyldra (\([^)]*\)).*/\1/p' "$src/debian/changelog")
project=$(sed -n 's/^project(fyldra VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
binary=$("$build/fyldra" --version)
[ "$changelog" = "$project" ] || fail "debian/changelog has $changelog, CMakeLists.txt $project"
[ "$binary" = "fyldra $project" ] || fail "the binary says $binary"

# debian/copyright is machine-readable and carries the text of LICENSE.
head -1 "$src/debian/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "debian/copyright is not in the machine-readable format"
normalise() { tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
licence=$(sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | normalise)
copyright=$(sed -n '/^ Permission is hereby granted/,$p' "$src/debian/copyright" |
  sed 's/^ \.$//; s/^ //' | normalise)
[ "$licence" = "$copyright" ] || fail "debian/copyright and LICENSE differ"

# What debhelper installs from debian/ is what a CMake install for /usr
# puts in place, file for file.
cmake -S "$src" -B "$scratch/build" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
for component in man completions; do
  DESTDIR=$scratch/cmake cmake --install "$scratch/build" --component $component >/dev/null
done
(cd "$scratch/cmake" && find . -type f | sed 's|^\./||' | sort) >"$scratch/by-cmake"
{
  while read -r page; do
    echo "usr/share/man/man1/$(basename "$page")"
    [ -f "$src/$page" ] || fail "debian/fyldra.manpages names a missing $page"
  done <"$src/debian/fyldra.manpages"
  while read -r file name; do
    echo "usr/share/bash-completion/completions/$name"
    [ -f "$src/$file" ] || fail "debian/fyldra.bash-completion names a missing $file"
  done <"$src/debian/fyldra.bash-completion"
  while read -r file dir; do
    echo "$dir/$(basename "$file")"
    [ -f "$src/$file" ] || fail "debian/fyldra.install names a missing $file"
  done <"$src/debian/fyldra.install"
} | sort >"$scratch/by-debian"
diff -u "$scratch/by-cmake" "$scratch/by-debian" ||
  fail "debian/ installs other files than CMake for /usr"
echo "packaging checks passed"
