#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing,
# so running it again on a ready machine costs a dpkg query and nothing else.
set -euo pipefail

packages=(
  build-essential cmake pkg-config dpkg-dev
  libsqlite3-dev libpugixml-dev libssl-dev libcurl4-openssl-dev
  libsystemd-dev libpam0g-dev libacl1-dev
  systemd util-linux
  libgtest-dev googletest libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  mingw-w64-tools
  python3
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Logons of the library go through their own PAM service, so they never inherit the session
# modules of the catch-all "other" service.
pam_service="$(dirname "$0")/../platform/security/pam/hearthline"
if ! cmp -s "$pam_service" /etc/pam.d/hearthline 2>/dev/null; then
  $SUDO install -m 0644 "$pam_service" /etc/pam.d/hearthline
fi
