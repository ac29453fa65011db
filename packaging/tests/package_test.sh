#!/usr/bin/env bash
# The Debian package end to end, from a build tree whose programs are built:
# usage: package_test.sh BUILD-DIR VERSION AGENT-DIR FIRST-USE-LIBRARIES
#   AGENT-DIR: the private folder below /usr, lib/<multiarch>/hearthline
#   FIRST-USE-LIBRARIES: the libraries the platform loads at first use (a ";" list of their files)
# cpack makes hearthline_<version>_<arch>.deb; dpkg-deb -x unpacks it into a temporary folder whose
# programs then register and run a sample task in a fresh machine-state root, without the build tree;
# the control data must name the packages of every shared library the programs load and carry the
# maintainer scripts, whose register, unregister and purge steps run against that root too.
set -euo pipefail
build=$1 version=$2 agentdir=$3 first_use_libraries=${4//;/ }
work=$(mktemp -d /tmp/hearthline-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_in() {  # expect_in WHAT TEXT NEEDLE
  case "$2" in *"$3"*) ;; *) fail "$1: '$3' not in: ${2:0:2000}" ;; esac
}

(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
deb="$work/cpack/hearthline_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/cpack" >&2; echo "FAIL: no $deb" >&2; exit 1; }

tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
private="$tree/usr/$agentdir"
for f in usr/bin/hearthline "usr/$agentdir/"{libhearthline-platform.so,Hearthline.so,QamPowerService.so,QamTransport.so,QamAgentDesktop.exe} \
         etc/pam.d/hearthline lib/systemd/system/QamHubClient.service usr/share/doc/hearthline/README.md \
         usr/share/doc/hearthline/examples/script-service.xml; do
  [ -f "$tree/$f" ] || fail "$f is not in the package"
done
others=$(cd "$tree" && find . -type f -name '*test*' -o -type f -name 'bench_*' -o -type f -name 'fuzz_*')
[ -z "$others" ] || fail "tests, benchmarks or fuzzers are in the package: $others"
cmp -s "$tree/lib/systemd/system/QamHubClient.service" "$(dirname "$0")/../../agent/host/QamHubClient.service" ||
  fail "the unit is not the repository's file"

# The unpacked programs alone: nothing may come from the build tree or a library path.
root="$work/root"
mkdir -m 0755 "$root"
hl() { env -u LD_LIBRARY_PATH HEARTHLINE_ROOT="$root" "$tree/usr/bin/hearthline" "$@"; }
hl register >"$work/register.log" 2>&1 || { cat "$work/register.log" >&2; fail "hearthline register"; }
expect_in "InstallDir" "$(hl reg query 'HKLM\SOFTWARE\Zenvar\Zenvar Agent' InstallDir)" "REG_SZ    $private"
hl reg export 'HKEY_CLASSES_ROOT\CLSID' "$work/clsid.reg" || fail "reg export"
classes=$(cat "$work/clsid.reg")
for module in Hearthline.so QamPowerService.so QamTransport.so; do
  expect_in "the classes' registration" "$classes" "\"$private/$module\""
done
run=$(hl run --json "$tree/usr/share/doc/hearthline/examples/script-service.xml" 2>&1) || fail "the sample task failed: $run"
# Collected output passes through the unpacked QamAgentDesktop.exe that InstallDir names.
expect_in "sample task" "$run" '{"name": "@Success", "type": "System.Boolean", "value": true}'
expect_in "sample task" "$run" '"name": "ScriptOutput", "type": "System.String", "value": "hello from root on'

# Depends names the package of every shared library the programs and modules load.
info=$(dpkg-deb -I "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends"
# Each library an ELF file names itself (NEEDED), where the loader finds it for that file.
for elf in "$tree/usr/bin/hearthline" "$private"/*; do
  map=$(env -u LD_LIBRARY_PATH ldd "$elf")
  readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | while read -r name; do
    echo "$map" | awk -v n="$name" '$1 == n && $2 == "=>" { print $3 }'
  done
done | sort -u >"$work/libraries"
[ -s "$work/libraries" ] || fail "no shared libraries found"
# ... and each the platform loads at first use, which no NEEDED entry names.
for lib in $first_use_libraries; do realpath "$lib"; done >>"$work/libraries"
[ -n "$first_use_libraries" ] || fail "no libraries loaded at first use were named"
while read -r lib; do
  case "$lib" in "$tree"/*) continue ;; esac
  owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(realpath "$lib")" 2>/dev/null || dpkg -S "${lib#/usr}" 2>/dev/null || true)
  owner=$(echo "$owner" | head -1 | cut -d: -f1)
  if [ -z "$owner" ]; then
    fail "no package owns $lib"
  else
    case ", $depends," in *", $owner "* | *", $owner,"*) ;; *) fail "Depends lacks $owner ($lib): $depends" ;; esac
  fi
done <"$work/libraries"
for script in postinst prerm postrm conffiles; do expect_in "dpkg-deb -I" "$info" " $script"; done
expect_in "conffiles" "$(dpkg-deb -I "$deb" conffiles)" "/etc/pam.d/hearthline"

# The maintainer scripts, as dpkg calls them, with the unpacked hearthline first on PATH.
dpkg-deb -e "$deb" "$work/control"
script() { env -u LD_LIBRARY_PATH PATH="$tree/usr/bin:$PATH" HEARTHLINE_ROOT="$root" sh "$work/control/$1" "${@:2}"; }
registered() { hl reg query 'HKCR\Zenvar.ScriptTaskAgent\CurVer' >/dev/null 2>&1; }
hl unregister >/dev/null 2>&1
registered && fail "registered after unregister"
script postinst configure && registered || fail "postinst configure does not register"
script prerm upgrade "$version" && registered || fail "prerm upgrade removed the registration"
script prerm remove || fail "prerm remove failed"
registered && fail "prerm remove left the library registered"
hl reg query 'HKLM\SOFTWARE\Zenvar\Zenvar Agent' InstallDir >/dev/null 2>&1 && fail "prerm remove left InstallDir"
script postrm remove && [ -f "$root/var/lib/hearthline/registry.db" ] || fail "postrm remove took the state"
script postrm purge || fail "postrm purge failed"
[ ! -e "$root/var/lib/hearthline" ] && [ ! -e "$root/run/hearthline" ] && [ ! -e "$root/var/lib/Tollan" ] ||
  fail "postrm purge left state: $(ls -R "$root" | head)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package checks passed: $(basename "$deb"), Depends: $depends"
