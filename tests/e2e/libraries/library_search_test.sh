#!/usr/bin/env bash
# A user plants libraries in a folder and gets root to run a program from it: the program must not
# load them. usage: library_search_test.sh BIN-DIR PROGRAM
#   BIN-DIR: the folder of the built programs and libraries; PROGRAM: one of them to run there.
# The dynamic loader takes an empty RUNPATH entry for the current folder, so every ELF file in
# BIN-DIR is checked for one, and PROGRAM is run from a folder holding a stand-in for each library
# it and the libraries beside it need from the system; a stand-in that loads leaves a mark.
set -euo pipefail
bin=$1 program=$2
work=$(mktemp -d /tmp/hearthline-library-search-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

needed=()
for f in "$bin"/*; do
  [ -f "$f" ] && [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  runpath=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  if [ -n "$runpath" ]; then
    case ":$runpath:" in *::*) fail "$(basename "$f") looks in the current folder: RUNPATH [$runpath]" ;; esac
  fi
  case "$(basename "$f")" in "$program" | libhearthline-platform.so)
    while read -r lib; do [ -e "$bin/$lib" ] || needed+=("$lib"); done \
      < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') ;;
  esac
done

cat >"$work/stand_in.c" <<C
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void Mark(void) { close(open("$work/loaded", O_CREAT | O_WRONLY, 0600)); }
C
# One stand-in at a time: a stand-in lacks the real library's symbols, and where the program could
# not start without them, the others would not get their chance to load.
tried=()
for lib in $(printf '%s\n' "${needed[@]}" | sort -u); do
  # The C library itself stays: a stand-in for it could not run a constructor at all.
  case "$lib" in libc.so.* | ld-linux*) continue ;; esac
  planted="$work/planted-$lib"
  mkdir "$planted"
  cc -shared -fPIC -o "$planted/$lib" "$work/stand_in.c"
  (cd "$planted" && "$bin/$program" --help >"$work/output" 2>&1) || true
  [ ! -e "$work/loaded" ] || fail "$program run from a folder holding $lib loaded it: $(head -c 300 "$work/output")"
  rm -f "$work/loaded"
  tried+=("$lib")
done
[ "${#tried[@]}" -gt 0 ] || fail "no library to plant: $program needs none from the system"
output=$(cd "$work" && "$bin/$program" --help 2>&1) || true
case "$output" in *usage:*) ;; *) fail "$program --help did not run: ${output:0:500}" ;; esac

[ "$failures" -eq 0 ] || exit 1
echo "$program and the libraries beside it load nothing from the current folder (tried ${tried[*]})"
