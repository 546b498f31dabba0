#!/usr/bin/env bash
# Man page, completions, install and Debian package, checked as a user of
# the installed tool would meet them. Arguments: source dir, build dir.
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The man page is lint-clean.
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$src/doc/fyldra.1"
fi

# Each completion loads in its shell, and bash completes options and files.
bash -n "$src/completions/fyldra.bash"
if command -v zsh >/dev/null; then zsh -n "$src/completions/_fyldra"; fi
if command -v fish >/dev/null; then fish --no-execute "$src/completions/fyldra.fish"; fi
mkdir "$scratch/work" && touch "$scratch/work/photo.jpg"
options=$(cd "$scratch/work" && bash -c '
  source "$1"
  COMP_WORDS=(fyldra --no-b); COMP_CWORD=1; _fyldra; echo "${COMPREPLY[*]}"
  COMP_WORDS=(fyldra pho); COMP_CWORD=1; _fyldra; echo "${COMPREPLY[*]}"
' _ "$src/completions/fyldra.bash")
[ "$options" = $'--no-brace-output\nphoto.jpg' ] || { echo "bash completion gave: $options"; exit 1; }

# Installing honours the prefix and DESTDIR.
DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/fy >/dev/null
for f in bin/fyldra share/man/man1/fyldra.1 share/bash-completion/completions/fyldra \
         share/zsh/vendor-completions/_fyldra share/fish/vendor_completions.d/fyldra.fish; do
  [ -f "$scratch/root/opt/fy/$f" ] || { echo "not installed: $f"; exit 1; }
done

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
