#!/usr/bin/env bash
# scripts/install-deps against a stand-in apt-get (and dpkg-query, sudo and
# sleep) first in PATH: the package manager busy for a while and then free,
# busy for longer than --wait, failing for another reason, and succeeding
# with its usual chatter. Nothing is installed; nothing waits for real.
#
#   install-deps-test.sh REPO
set -euo pipefail
script=$1/scripts/install-deps

fake=$(mktemp -d /tmp/rs-install-deps-XXXXXX)
trap 'rm -rf "$fake"' EXIT
mkdir "$fake/bin"
# Nothing is installed.
printf '#!/bin/sh\nexit 1\n' >"$fake/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$fake/bin/sudo"
printf '#!/bin/sh\necho "$@" >>"%s/slept"\n' "$fake" >"$fake/bin/sleep"
# Busy for the first $BUSY calls, then as $THEN says: ok (with chatter) or fail.
cat >"$fake/bin/apt-get" <<EOS
#!/bin/sh
n=\$(cat "$fake/calls" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$fake/calls"
echo "\$*" >>"$fake/args"
if [ "\$n" -lt "\$BUSY" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
if [ "\$THEN" = fail ]; then
  echo "E: Unable to locate package libcli11-dev" >&2
  exit 100
fi
echo "Selecting previously unselected package cmake."
echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
EOS
chmod +x "$fake/bin/"*

failures=0
# run NAME BUSY THEN EXPECTED_STATUS [install-deps options]: out and err in $fake.
run() {
  local name=$1 busy=$2 then=$3 expected=$4
  shift 4
  rm -f "$fake/calls" "$fake/args" "$fake/slept"
  local status=0
  PATH="$fake/bin:$PATH" BUSY=$busy THEN=$then "$script" "$@" >"$fake/out" 2>"$fake/err" || status=$?
  if ((status != expected)); then
    echo "FAIL $name: exit status $status, not $expected"
    cat "$fake/out" "$fake/err"
    failures=$((failures + 1))
  fi
}
# expect NAME FILE TEXT: the file holds exactly TEXT.
expect() {
  if [[ $(cat "$fake/$2") != "$3" ]]; then
    echo "FAIL $1: $2 is"
    cat "$fake/$2"
    echo "--- not"
    echo "$3"
    failures=$((failures + 1))
  fi
}

installing="install-deps: installing cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev libgmp-dev help2man dpkg-dev python3-dev pybind11-dev python3-pybind11 python3-numpy"

run "busy, then free" 3 ok 0 --wait 60
expect "busy, then free" out "$installing"
expect "busy, then free" err "install-deps: waiting for the package manager, busy with process 4242 (unattended-upgr) (0 of at most 60 seconds)"
expect "busy, then free" args "-qq update
-qq update
-qq update
-qq update
-qq install -y --no-install-recommends cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev libgmp-dev help2man dpkg-dev python3-dev pybind11-dev python3-pybind11 python3-numpy"
expect "busy, then free" slept "2
2
2"

# A message every 30 seconds, and the limit counted over both calls.
run "busy too long" 1000 ok 1 --wait 61
expect "busy too long" err "install-deps: waiting for the package manager, busy with process 4242 (unattended-upgr) (0 of at most 61 seconds)
install-deps: waiting for the package manager, busy with process 4242 (unattended-upgr) (30 of at most 61 seconds)
install-deps: waiting for the package manager, busy with process 4242 (unattended-upgr) (60 of at most 61 seconds)
install-deps: the package manager is still busy after 62 seconds; try again later, or give more time with --wait"
run "free at once" 0 ok 0 --wait 0
expect "free at once" err ""

run "another failure" 0 fail 1
expect "another failure" err "E: Unable to locate package libcli11-dev
install-deps: apt-get update failed"

run "bad --wait" 0 ok 2 --wait soon
expect "bad --wait" err "install-deps: --wait needs a number of seconds (see 'install-deps --help')"

if ((failures > 0)); then
  exit 1
fi
echo "install-deps: every case as expected"
