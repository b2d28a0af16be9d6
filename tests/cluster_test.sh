#!/usr/bin/env bash
# sonabrix-batch as the worker of real schedulers. A one-machine Slurm
# cluster of the test's own (munged, slurmctld and slurmd with two CPUs; its
# configuration, state, spool and logs in a temporary folder; its ports on
# 127.0.0.1 only) runs examples/slurm/convert.sbatch as an array of four
# tasks over 40 generated clips, and once more over two long files, cancelled
# while they convert; then GNU parallel runs two shards on this
# machine, and once more after outputs were lost, with --skip-existing. After
# each run every clip must have exactly one valid output, at its place in
# the tree, and exactly one report line.
#
# It needs root, to start the daemons, and skips without it. It stops every
# daemon it started, by process id, and removes its folder, also when it
# fails. BUILD names another build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
batch=$top/${BUILD:-build}/bin/sonabrix-batch
clips=40

if [ "$(id -u)" -ne 0 ]; then
  echo "cluster test skipped: starting munged, slurmctld and slurmd needs root"
  exit 0
fi
# slurmctld looks its own host name up, whatever address it is given.
if ! getent hosts "$(hostname -s)" >/dev/null; then
  echo "cluster test skipped: this machine's name \"$(hostname -s)\" does not resolve (/etc/hosts), which slurmctld needs"
  exit 0
fi
for tool in munged munge slurmctld slurmd sbatch squeue scontrol scancel sinfo parallel jq ffmpeg ffprobe ss; do
  if ! command -v "$tool" >/dev/null; then
    echo "cluster test FAILED: $tool is missing (scripts/deps.sh installs it)"
    exit 1
  fi
done
if [ ! -x "$batch" ]; then
  echo "cluster test FAILED: $batch is not built"
  exit 1
fi

began=$SECONDS
work=$(mktemp -d /tmp/sonabrix-cluster.XXXXXX)
# Daemons this script started, in the order started: "name pid".
daemons=()

fail() {
  echo "cluster test FAILED: $*"
  exit 1
}

stop_daemons() {
  # Jobs first: their step daemons are no children of slurmd and would
  # outlive it.
  if [ -n "${SLURM_CONF:-}" ] && [ ${#daemons[@]} -ge 3 ]; then
    scancel --quiet --user=root 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  local i name pid
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    read -r name pid <<<"${daemons[$i]}"
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "cluster test: $name ($pid) did not end on SIGTERM; killing it"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  daemons=()
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ "$status" -ne 0 ] && [ -d "$work/log" ]; then
    for log in "$work"/log/*; do
      echo "--- last lines of $(basename "$log")"
      tail -n 15 "$log"
    done
  fi
  stop_daemons
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Waits up to a number of seconds for a command to succeed.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local until=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $until ] || fail "$what within $seconds s"
    sleep 0.2
  done
}

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    [ "$port" != "${1:-}" ] && [ -z "$(ss -Htan "sport = :$port")" ] && break
  done
  echo "$port"
}

# --- The clips: a tree with odd names and a clash inside one folder --------------
mkdir -p "$work/src" "$work/log"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2 -f lavfi -i color=size=64x48:duration=2 -shortest \
  -c:v mpeg4 -c:a aac "$work/clip.mp4"
ffmpeg -v error -f lavfi -i sine=frequency=660:duration=2 -f lavfi -i color=size=64x48:duration=2 -shortest \
  -c:v mpeg4 -c:a libmp3lame "$work/clip.avi"
for i in $(seq 1 36); do
  folder="$work/src/season $((i % 3 + 1))/disc$((i % 2 + 1))"
  mkdir -p "$folder"
  cp "$work/clip.mp4" "$folder/episode $(printf %02d "$i").mp4"
done
mkdir -p "$work/src/odd names" "$work/src/clash"
cp "$work/clip.mp4" "$work/src/odd names/it's \"quoted\" – ünïcode.mp4"
cp "$work/clip.mp4" "$work/src/odd names/-starts with a dash.mp4"
# Two sources in one folder that both want talk.mp3.
cp "$work/clip.mp4" "$work/src/clash/talk.mp4"
cp "$work/clip.avi" "$work/src/clash/talk.avi"
(cd "$work" && find src -type f | sort) >"$work/list.txt"
[ "$(wc -l <"$work/list.txt")" -eq $clips ] || fail "the clips were not made"
# The same files named again another way: each is converted once all the same.
sed -n '1,5s|^src/|./src/./|p' "$work/list.txt" >>"$work/list.txt"

# Checks a run's output folder and report: one valid output per clip, at
# the source's place in the tree, one report line per clip with the status
# wanted, and one summary line per worker.
check_run() {
  local out=$1 report=$2 workers=$3 status=$4 label=$5
  local files lines
  files=$(find "$out" -type f | wc -l)
  [ "$files" -eq $clips ] || fail "$label: $files files in the output folder, not $clips"
  [ -z "$(find "$out" -name '*.part' -o -type f -empty)" ] || fail "$label: partial or empty files left"
  lines=$(jq -c 'select(has("status"))' "$report" | wc -l)
  [ "$lines" -eq $clips ] || fail "$label: $lines report lines, not $clips"
  [ -z "$(jq -r 'select(has("status")) | .source' "$report" | sort | uniq -d)" ] \
    || fail "$label: a clip has more than one report line"
  diff <(sed "s|^|$work/|" "$work/list.txt" | head -n $clips | sort) \
       <(jq -r 'select(has("status")) | .source' "$report" | sort) >/dev/null \
    || fail "$label: the report's sources are not the clips"
  [ -z "$(jq -r "select(has(\"status\") and .status != \"$status\") | .source" "$report")" ] \
    || fail "$label: not every clip is \"$status\": $(jq -c "select(has(\"status\") and .status != \"$status\")" "$report")"
  [ -z "$(jq -r 'select(has("status")) | .output' "$report" | sort | uniq -d)" ] \
    || fail "$label: two clips share an output"
  [ "$(jq -c 'select(.summary and .exit_status == 0)' "$report" | wc -l)" -eq "$workers" ] \
    || fail "$label: not $workers summary lines with exit status 0"
  local source output duration
  while IFS=$'\t' read -r source output; do
    [ "$(dirname "${output#"$out"/}")" = "$(dirname "${source#"$work"/src/}")" ] \
      || fail "$label: $output is not at the place of $source"
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$output")
    awk -v d="$duration" 'BEGIN { exit !(d > 1.5 && d < 2.5) }' || fail "$label: $output lasts $duration s"
  done < <(jq -r 'select(has("status")) | [.source, .output] | @tsv' "$report")
  [ -f "$out/clash/talk.mp3" ] && [ -f "$out/clash/talk_1.mp3" ] || fail "$label: the clash was not numbered"
  echo "$label: $clips clips, $clips outputs, $lines report lines \"$status\", $workers workers ($((SECONDS - began)) s)"
}

# --- A Slurm cluster of one machine -------------------------------------------------
mkdir -p "$work/munge" "$work/state" "$work/spool"
# munged wants its socket's folder open to all and its key private.
chmod 755 "$work" "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 600 "$work/munge/munge.key"
munged --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/seed" --log-file="$work/log/munged.log" \
  >>"$work/log/munged.log" 2>&1 &
daemons+=("munged $!")
wait_for 10 "munged did not answer" munge --socket="$work/munge/socket" --no-input

ctld_port=$(free_port)
slurmd_port=$(free_port "$ctld_port")
host=$(hostname -s)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=sonabrix
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
# Both daemons bind to 127.0.0.1 only.
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
# No cgroups: processes are tracked through /proc, tasks are not bound.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=5
NodeName=sonabrix1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=local Nodes=sonabrix1 Default=YES MaxTime=10 State=UP
EOF

slurmctld -D -i -f "$SLURM_CONF" >>"$work/log/slurmctld.out" 2>&1 &
daemons+=("slurmctld $!")
wait_for 20 "slurmctld did not answer" bash -c 'scontrol ping | grep -q UP'
slurmd -D -f "$SLURM_CONF" -N sonabrix1 >>"$work/log/slurmd.out" 2>&1 &
daemons+=("slurmd $!")
wait_for 30 "the node did not become idle" bash -c '[ "$(sinfo -h -n sonabrix1 -o %t)" = idle ]'
listening=$(ss -Htlnp | grep -E "slurmctld|slurmd" | awk '{print $4}' | tr '\n' ' ')
echo "Slurm up in $((SECONDS - began)) s, listening on $listening"
case " $listening" in *" 0.0.0.0:"* | *" *:"* | *"[::]:"*) fail "a Slurm daemon listens beyond 127.0.0.1: $listening" ;; esac

# --- Four array tasks through the example job script --------------------------------
cd "$work"
SOURCES=$work/src OUTPUT=$work/out LIST=$work/list.txt REPORT=$work/slurm.jsonl SONABRIX_BATCH=$batch \
  timeout 150 sbatch --wait --quiet --array=0-3 --chdir="$work" --output="$work/log/task-%a.log" \
  "$top/examples/slurm/convert.sbatch" || fail "the array job did not succeed (sbatch --wait: $?)"
check_run "$work/out" "$work/slurm.jsonl" 4 converted "slurm --array=0-3"

# --- A task cancelled in the middle: nothing half-written stays --------------------
mkdir -p "$work/long"
# Quick to make, slow enough to convert: a quarter of an hour of 8 kHz sound.
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=900:sample_rate=8000 "$work/long/one.wav"
cp "$work/long/one.wav" "$work/long/two.wav"
(cd "$work" && find long -type f) >"$work/long.txt"
job=$(SOURCES=$work/long OUTPUT=$work/out-long LIST=$work/long.txt REPORT=$work/cancel.jsonl SONABRIX_BATCH=$batch \
  SHARDS=1 sbatch --parsable --array=0 --cpus-per-task=2 --chdir="$work" --output="$work/log/cancelled.log" \
  "$top/examples/slurm/convert.sbatch")
# Both encoders have written part of their files.
wait_for 60 "the cancelled task's encoders did not start writing" \
  bash -c "[ \$(find '$work/out-long' -name '*.part' -size +0 2>/dev/null | wc -l) -eq 2 ]"
scancel "$job"
wait_for 30 "the cancelled task did not end" bash -c "[ -z \"\$(squeue -h -j '$job' 2>/dev/null)\" ]"
wait_for 10 "the cancelled task wrote no summary" jq -e 'select(.summary)' "$work/cancel.jsonl"
[ -z "$(find "$work/out-long" -type f)" ] || fail "a cancelled task left files: $(find "$work/out-long" -type f)"
[ "$(jq -c 'select(.status == "stopped")' "$work/cancel.jsonl" | wc -l)" -eq 2 ] \
  || fail "the cancelled task did not report its two files as stopped: $(cat "$work/cancel.jsonl")"
jq -e 'select(.summary) | .exit_status == 143' "$work/cancel.jsonl" >/dev/null \
  || fail "the cancelled task did not end with 143: $(cat "$work/cancel.jsonl")"
echo "scancel: both files reported stopped, no file left, exit status 143 ($((SECONDS - began)) s)"
stop_daemons

# --- GNU parallel, two shards on this machine --------------------------------------
run_parallel() {
  parallel --will-cite --halt now,fail=1 -j 2 -q \
    "$batch" --type mp3 --jobs 1 --files-from list.txt --shard {}/2 --keep-tree src --output out2 \
    --report parallel.jsonl "$@" ::: 0 1 >"$work/log/parallel.log" 2>&1
}
run_parallel || fail "parallel -j 2 of two shards did not succeed"
check_run "$work/out2" "$work/parallel.jsonl" 2 converted "parallel -j 2"

# A run that lost three outputs: the next one with --skip-existing makes
# only those again.
find out2 -name '*.mp3' | sort | sed -n '1p;20p;40p' | xargs -d '\n' rm --
mv parallel.jsonl parallel-first.jsonl
run_parallel --skip-existing || fail "the run with --skip-existing did not succeed"
converted=$(jq -c 'select(.status == "converted")' parallel.jsonl | wc -l)
exists=$(jq -c 'select(.status == "exists")' parallel.jsonl | wc -l)
if [ "$converted" -ne 3 ] || [ "$exists" -ne $((clips - 3)) ]; then
  # Which files were made again, and what the first run had left.
  jq -r 'select(.status == "converted") | "made again: \(.source) -> \(.output)"' parallel.jsonl
  find out2 -type f | sort | sed 's/^/now in out2: /'
  sed 's/^/worker: /' "$work/log/parallel.log" | tail -20
  fail "--skip-existing: $converted converted and $exists exists, not 3 and $((clips - 3))"
fi
[ "$(find out2 -type f | wc -l)" -eq $clips ] || fail "--skip-existing: not $clips outputs afterwards"
[ -z "$(jq -r 'select(.status == "exists") | .output' parallel.jsonl | xargs -d '\n' ls -d 2>&1 >/dev/null)" ] \
  || fail "--skip-existing: an output reported as existing is not there"
echo "parallel --skip-existing: 3 lost outputs made again, $exists found whole"

echo "cluster test passed in $((SECONDS - began)) s"
