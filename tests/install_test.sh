#!/usr/bin/env bash
# The man page, the install and the shell completions, checked as a user
# of the installed tool meets them: for the prefixes /usr and /usr/local,
# each shell finds the completion where it really looks (its own search
# path, with the install moved under a DESTDIR). Arguments: source dir,
# build dir.
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir "$HOME"
fail() { echo "FAIL: $*"; exit 1; }

# The man page is lint-clean.
if command -v mandoc >/dev/null; then
  mandoc -T lint -W warning "$src/doc/fyldra.1"
else
  echo "mandoc not installed: man page lint skipped"
fi

# Installing the build honours a prefix given then and DESTDIR; the binary
# runs from there.
DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/fy >/dev/null
[ "$("$scratch/root/opt/fy/bin/fyldra" --version)" = "fyldra 0.1.0" ]

# bash: options, and names with spaces and special characters as one word.
mkdir -p "$scratch/work/My Photos" "$scratch/work/My Music"
touch "$scratch/work/it's \$x & y.jpg"
got=$(cd "$scratch/work" && bash -c '
  source "$1"
  for word in --no-b "My P" it "My"; do
    COMP_WORDS=(fyldra "$word"); COMP_CWORD=1; _fyldra
    printf "%s|" "${#COMPREPLY[@]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" "|"; echo
  done
  COMP_WORDS=(fyldra --argument-file -); COMP_CWORD=2; _fyldra
  printf "%s||\n" "${#COMPREPLY[@]}"
' _ "$src/completions/fyldra.bash" | sort)
want=$(printf '%s\n' "1|--no-brace-output|" "1|My Photos|" "1|it's \$x & y.jpg|" \
  "2|My Music|My Photos|" "0||" | sort)
[ "$got" = "$want" ] || fail "bash completion gave:"$'\n'"$got"

# The fyldra command must be on PATH for fish to load its completion.
mkdir "$scratch/bin"
ln -s "$build/fyldra" "$scratch/bin/fyldra"
for prefix in /usr /usr/local; do
  root=$scratch/prefix$prefix
  cmake -S "$src" -B "$root.build" -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  for component in completions man; do
    DESTDIR=$root cmake --install "$root.build" --component $component >/dev/null
  done
  [ -f "$root$prefix/share/man/man1/fyldra.1" ] || fail "no man page ($prefix)"

  # bash-completion's loader, with its default XDG_DATA_DIRS moved under
  # the DESTDIR.
  loader=/usr/share/bash-completion/bash_completion
  if [ -f "$loader" ]; then
    XDG_DATA_DIRS=$root/usr/local/share:$root/usr/share bash -c '
      source "$1"; __load_completion fyldra && complete -p fyldra' _ "$loader" |
      grep -qx 'complete -F _fyldra fyldra' || fail "bash does not load it ($prefix)"
  else
    echo "bash-completion not installed: its loader not checked"
  fi

  # zsh: one directory of its real fpath holds _fyldra.
  if command -v zsh >/dev/null; then
    found=
    while read -r dir; do
      [ -f "$root$dir/_fyldra" ] && found=$dir
    done < <(zsh -fc 'print -l $fpath')
    [ -n "$found" ] || fail "zsh: no directory of its fpath holds _fyldra ($prefix)"
    zsh -fc 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -d "$HOME/.zcompdump"
      [[ $_comps[fyldra] == _fyldra ]] && autoload +X _fyldra && whence -v _fyldra' \
      _ "$root$found" | grep -qx "_fyldra is a shell function from $root$found/_fyldra" ||
      fail "zsh does not load _fyldra ($prefix)"
  else
    echo "zsh not installed: its completion not checked"
  fi

  # fish: one directory of its real completion path (XDG_DATA_DIRS unset,
  # as in a console login) holds fyldra.fish, and it completes options.
  if command -v fish >/dev/null; then
    found=
    while read -r dir; do
      [ -f "$root$dir/fyldra.fish" ] && found=$dir
    done < <(env -u XDG_DATA_DIRS fish -c 'printf "%s\n" $fish_complete_path')
    [ -n "$found" ] || fail "fish: no directory of its completion path holds fyldra.fish ($prefix)"
    got=$(env -u XDG_DATA_DIRS PATH="$scratch/bin:$PATH" fish -c \
      'set -p fish_complete_path $argv[1]; complete -C "fyldra --no-b"' "$root$found")
    [ "$got" = $'--no-brace-output\tDisable brace notation for output' ] ||
      fail "fish completes: $got ($prefix)"
  else
    echo "fish not installed: its completion not checked"
  fi
done
echo "install checks passed"
