#!/usr/bin/env bash
# Runs every example once, in a fresh machine-state root that it removes afterwards, so the power
# example only records its restart. Needs root: it makes the user "hl-example" for the user
# contexts (and removes it again) and records that user's login in the root's own utmp, as login(1)
# records one. hearthline comes from PATH, or from $HEARTHLINE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
hl=${HEARTHLINE:-hearthline}
user=hl-example
export HEARTHLINE_ROOT=$(mktemp -d /tmp/hearthline-examples-XXXXXX)
chmod 0711 "$HEARTHLINE_ROOT"  # users pass through it to their script folders, as through /var

login= server=
cleanup() {
  [ -z "$login" ] || kill "$login" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  userdel -r "$user" 2>/dev/null || true
  rm -rf "$HEARTHLINE_ROOT"
}
trap cleanup EXIT
run() {
  echo "== hearthline run $*"
  "$hl" run "$@" || echo "(exit status $?)"
}

"$hl" register

run "$here/script-service.xml"

useradd -m -s /bin/sh "$user"
password=$(head -c 12 /dev/urandom | base64)
echo "$user:$password" | chpasswd
"$hl" keys init >/dev/null
blob=$(printf '%s\n' "$password" | "$hl" protect)
sed -e "s|@USER@|$user|" -e "s|@PASSWORD@|$blob|" "$here/script-named-user.xml" | run -

# The user's login: a process of the user's leading a session of its own, with its utmp record.
setsid setpriv --reuid="$user" --regid="$user" --init-groups sleep 300 &
login=$!
mkdir -p "$HEARTHLINE_ROOT/var/run"
printf '[7] [%d] [hl1 ] [%s] [tty1] [] [0.0.0.0] [%s]\n' "$login" "$user" "$(date -u +%FT%T,000000+00:00)" |
  utmpdump -r >"$HEARTHLINE_ROOT/var/run/utmp" 2>/dev/null
run "$here/script-logged-on-user.xml"

# Where systemd is not the machine's init (a container), a private one answers.
if [ -d /run/systemd/system ]; then
  run "$here/service-query.xml"
else
  echo "== hearthline run $here/service-query.xml (systemd is not the init here: a private one answers)"
  "$here/in-private-systemd.sh" "$hl" run "$here/service-query.xml" || echo "(exit status $?)"
fi

run --task-guid "{6F1D4C0A-1A2B-4C3D-8E9F-0123456789AB}" "$here/power-restart.xml"
"$hl" reg query 'HKLM\SOFTWARE\Zenvar\Zenvar Agent\Dynamic Data\Power Service'

exec 3< <(exec python3 "$here/loopback-server.py" 8471)
server=$!
read -r -u 3 listening && echo "$listening"
run "$here/webservice-call.xml"
