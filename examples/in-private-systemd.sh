#!/usr/bin/env bash
# Runs a command against a private systemd, for a machine whose init is not systemd (a container):
# systemd boots in pid, mount and cgroup namespaces of its own, with tmpfs over its own folders, so
# no unit, drop-in or link reaches the machine; the command runs inside it (nsenter); then systemd
# is ended by its process id and the cgroups it made are removed. Needs root.
# usage: in-private-systemd.sh COMMAND [ARG]...
set -euo pipefail
cg=$(awk '/ - cgroup2 / { print $5; exit }' /proc/self/mountinfo)
[ -n "$cg" ] || { echo "in-private-systemd.sh: no cgroup2 hierarchy is mounted" >&2; exit 1; }
group="$cg$(sed -n 's/^0:://p' /proc/self/cgroup)/hl-example-systemd-$$"
mkdir "$group"
init=
cleanup() {
  [ -z "$init" ] || kill -KILL "$init" 2>/dev/null || true
  wait 2>/dev/null || true
  find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
}
trap cleanup EXIT
# In the group first, so the cgroup namespace is rooted there and systemd's groups stay below it.
sh -c 'echo $$ > "$1/cgroup.procs" && exec unshare --pid --fork --mount --propagation private --mount-proc --cgroup --uts --ipc sh -c "
  mount -t cgroup2 cgroup2 /sys/fs/cgroup &&
  for d in /etc/systemd/system /run /var/lib/systemd; do mount -t tmpfs -o mode=0755 tmpfs \$d; done &&
  mkdir -p /run/systemd/system && printf \"[Unit]\nDescription=private systemd\n\" > /run/systemd/system/hl-example.target &&
  exec /lib/systemd/systemd --system --unit=hl-example.target --log-target=null --show-status=no"' sh "$group" \
  </dev/null >/dev/null 2>&1 &
starter=$!
for _ in $(seq 300); do  # at most 30 s to boot
  init=$(cat "/proc/$starter/task/$starter/children" 2>/dev/null | awk '{ print $1 }')
  [ -n "$init" ] && [ -S "/proc/$init/root/run/systemd/private" ] && break
  sleep 0.1
done
[ -n "$init" ] && [ -S "/proc/$init/root/run/systemd/private" ] || { echo "in-private-systemd.sh: systemd did not boot" >&2; exit 1; }
nsenter -t "$init" -m -p -C -u -i --wd="$PWD" -- "$@"
