#!/usr/bin/env bash
# Starts a one-node Slurm cluster (munged, slurmctld, slurmd) in a scratch
# folder, runs examples/slurm/run-sweep.sh --wait over it, and checks that the
# merged result equals a single-machine run of the same seed. The daemons run
# in the foreground of this script and are stopped by their pids at the end,
# after every job is cancelled and every process a job step started is gone;
# nothing is written outside the scratch folder. The test ends itself, clean
# up included, after RS_SLURM_TEST_LIMIT seconds (default 200, below CTest's
# limit, whose kill would leave the job steps running).
#
#   run-sweep-test.sh RS_SWEEP REPO [RS_LIFETIME]
#
# With RS_LIFETIME, examples/slurm/run-lifetime.sh is checked the same way.
#
# Exits 77 (skipped) where a cluster cannot be started: not root, or Slurm or
# munge not installed.
set -euo pipefail
sweep=$1
repo=$2
lifetime=${3:-}
export RS_SWEEP=$sweep

for cmd in munged mungekey slurmctld slurmd sbatch sinfo; do
  command -v "$cmd" >/dev/null || { echo "skipped: $cmd is not installed (Debian: slurmctld slurmd slurm-client munge)"; exit 77; }
done
[[ $(id -u) -eq 0 ]] || { echo "skipped: slurmd must run as root"; exit 77; }

scratch=$(mktemp -d /tmp/rs-slurm-XXXXXX)
chmod 755 "$scratch"
export SLURM_CONF="$scratch/slurm.conf"
pids=()     # the daemons, in the order they were started
waiting=()  # commands in the background that this script waits for
watchdog=""

# The processes of this cluster other than this script: whatever the daemons
# and the jobs started carries SLURM_CONF in its environment, slurmstepd (which
# leaves slurmd's process tree) and the program under test included.
cluster_processes() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
    { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qxF "SLURM_CONF=$SLURM_CONF" && echo "$pid"
  done
  return 0
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e  # every step is tried, whatever an earlier one did
  [[ -z $watchdog ]] || kill "$watchdog" 2>/dev/null || true
  for pid in "${waiting[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # The jobs first, while the daemons can still end them: cancelled, then
  # waited for.
  if ((${#pids[@]} > 0)); then
    scancel --full --quiet $(squeue -h -o %i 2>/dev/null) 2>/dev/null || true
    for _ in $(seq 100); do
      [[ -z $(squeue -h 2>/dev/null) ]] && break
      sleep 0.1
    done
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Whatever a job step started and the cancel did not end: killed, and
  # waited for until it is gone.
  local left
  for _ in $(seq 50); do
    left=$(cluster_processes)
    [[ -z $left ]] && break
    kill -9 $left 2>/dev/null || true
    sleep 0.1
  done
  if [[ -n $left ]]; then
    echo "processes of the test cluster still running: $left"
    ps -o pid,ppid,args -p "${left//$'\n'/,}" || true
    status=1
  fi
  for pid in "${waiting[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if ((status != 0)); then
    for log in "$scratch"/log/*.log "$scratch"/out/*.json.parts/*.log; do
      [[ -f $log ]] || continue
      echo "== $log"
      tail -n 20 "$log"
    done
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "stopped by a signal"; exit 1' INT TERM HUP
# A run that hangs ends here, with the clean-up, before CTest's own limit.
limit=${RS_SLURM_TEST_LIMIT:-200}
(
  sleep "$limit"
  echo "the test did not end within $limit seconds"
  kill -TERM $$
) &
watchdog=$!

# Runs a command in the background and waits for it, so that a signal to
# this script (the limit above) starts the clean-up at once, not once the
# command ends.
bounded() {
  "$@" &
  waiting+=($!)
  local status=0
  wait $! || status=$?
  unset 'waiting[-1]'
  return "$status"
}

free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port found" >&2
  return 1
}

mkdir -p "$scratch"/{munge,state,spool,log,out}
chmod 700 "$scratch/munge"
mungekey --create --keyfile="$scratch/munge/munge.key" --bits=1024
munged --foreground --force --socket="$scratch/munge/socket" --key-file="$scratch/munge/munge.key" \
  --pid-file="$scratch/munge/munged.pid" --seed-file="$scratch/munge/seed" \
  --log-file="$scratch/log/munged.log" &
pids+=($!)

node=$(hostname -s)
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [[ $slurmd_port == "$ctld_port" ]]; do
  slurmd_port=$(free_port)
done
cat >"$SLURM_CONF" <<CONF
ClusterName=rs-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge/socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
KillWait=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF

for _ in $(seq 50); do
  [[ -S $scratch/munge/socket ]] && break
  sleep 0.1
done
slurmctld -D -i -f "$SLURM_CONF" &
pids+=($!)
slurmd -D -N "$node" -f "$SLURM_CONF" &
pids+=($!)
for _ in $(seq 300); do
  [[ $(sinfo -h -o %t 2>/dev/null) == idle ]] && break
  sleep 0.1
done
[[ $(sinfo -h -o %t) == idle ]] || { echo "the node did not come up: $(sinfo 2>&1)"; exit 1; }

echo "== options the script sets itself are refused before anything is submitted"
for opt in "--part 1/2" "--format csv" "--until gs=1" "--part=1/2"; do
  read -r -a words <<<"$opt"
  status=0
  bounded "$repo/examples/slurm/run-sweep.sh" 2 "$scratch/out/refused.json" --seed 1 "${words[@]}" \
    2>"$scratch/out/refused.log" || status=$?
  ((status == 2)) && grep -q -- "${words[0]%%=*} is set by this script" "$scratch/out/refused.log" ||
    { cat "$scratch/out/refused.log"; echo "$opt was not refused (status $status)"; exit 1; }
done
[[ -z $(squeue -h 2>/dev/null) ]] || { echo "a refused run submitted jobs: $(squeue)"; exit 1; }

run=(--errors 2-4 --trials 100000 --jobs 2)
echo "== a fixed seed, 4 parts"
bounded "$repo/examples/slurm/run-sweep.sh" --wait 4 "$scratch/out/merged.json" "${run[@]}" --seed 20261222
bounded "$sweep" "${run[@]}" --seed 20261222 --format json >"$scratch/out/single.json"
cmp "$scratch/out/merged.json" "$scratch/out/single.json" ||
  { echo "the merged cluster run differs from the single run"; exit 1; }
ls "$scratch/out/merged.json.parts/part-"{1,2,3,4}.json >/dev/null

echo "== a seed drawn by the script, 2 parts"
bounded "$repo/examples/slurm/run-sweep.sh" --wait 2 "$scratch/out/drawn.json" "${run[@]}" \
  2>"$scratch/out/drawn.log"
seed=$(sed -n 's/^run-sweep: seed \([0-9]*\) .*/\1/p' "$scratch/out/drawn.log")
[[ -n $seed ]] || { cat "$scratch/out/drawn.log"; echo "no seed printed"; exit 1; }
bounded "$sweep" "${run[@]}" --seed "$seed" --format json >"$scratch/out/again.json"
cmp "$scratch/out/again.json" "$scratch/out/drawn.json" ||
  { echo "the run with the printed seed differs from the cluster run"; exit 1; }

echo "== a task that fails: the merge never runs, and --wait says so"
status=0
bounded "$repo/examples/slurm/run-sweep.sh" --wait 2 "$scratch/out/failed.json" --errors 19 --seed 1 \
  2>"$scratch/out/failed.log" || status=$?
((status != 0)) || { cat "$scratch/out/failed.log"; echo "a failed array was reported as success"; exit 1; }
[[ ! -e $scratch/out/failed.json ]] || { echo "a failed array left a merged file"; exit 1; }
if [[ -n $lifetime ]]; then
  echo "== rs-lifetime, a fixed seed, 3 parts"
  life=(--lifetimes 5000 --fit-scale 3 --jobs 2)
  export RS_LIFETIME=$lifetime
  bounded "$repo/examples/slurm/run-lifetime.sh" --wait 3 "$scratch/out/life.json" "${life[@]}" --seed 20261222
  bounded "$lifetime" "${life[@]}" --seed 20261222 --format json >"$scratch/out/life-single.json"
  cmp "$scratch/out/life-single.json" "$scratch/out/life.json" ||
    { echo "the merged rs-lifetime cluster run differs from the single run"; exit 1; }
  status=0
  bounded "$repo/examples/slurm/run-lifetime.sh" 2 "$scratch/out/p.json" --precision 0.1 \
    2>/dev/null || status=$?
  ((status == 2)) || { echo "run-lifetime.sh took --precision (status $status)"; exit 1; }
fi
echo "slurm: ok"
