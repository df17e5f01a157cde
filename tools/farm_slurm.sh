#!/usr/bin/env bash
# Renders one recording on a Slurm cluster: a job array of N tasks, task K
# running `vitrel --record OUT --part K/N RUN-OPTIONS`, and a join job that
# waits for all of them (afterok) and runs `vitrel --join OUT RUN-OPTIONS`.
#
# Usage:
#   tools/farm_slurm.sh --parts N --dir DIR [OPTION]... OUT -- [RUN-OPTION]...
#   tools/farm_slurm.sh --parts N --dir DIR --resubmit K [OPTION]... OUT -- [RUN-OPTION]...
# Options:
#   --parts N          number of parts, 1 to 999
#   --dir DIR          a folder every node sees at the same path, for OUT; the
#                      parts, the jobs' logs and OUT.slurm-jobs go beside OUT
#   --program PATH     the program the jobs run (default: vitrel on PATH, else
#                      this checkout's build/vitrel)
#   --partition NAME   the partition the jobs run in
#   --sbatch ARG       one more argument for every sbatch call (repeatable)
#   --resubmit K       submit part K of N again, and a join job that waits for
#                      it (and for any earlier part still queued or running);
#                      an earlier join still pending is cancelled
#   -h, --help         print this text
# A relative OUT is taken inside DIR. Relative paths among the run options are
# read from the folder the jobs run in: the one this script is started from.
# Prints one line per job submitted, then exits:
#   parts ARRAY-JOB-ID        (or, with --resubmit K: part K JOB-ID)
#   join JOB-ID
# The same lines are kept in OUT.slurm-jobs: a submission starts it afresh,
# --resubmit reads it (to cancel the join it replaces) and adds its own.
set -euo pipefail

fail() {
  echo "farm_slurm: $*" >&2
  exit 1
}

usage() {
  echo "farm_slurm: $*" >&2
  echo "usage: farm_slurm.sh --parts N --dir DIR [--program PATH] [--partition NAME] [--sbatch ARG]..." \
    "[--resubmit K] OUT -- [RUN-OPTION]..." >&2
  exit 2
}

# --- inside a job: run one part, or the join -------------------------------------
# sbatch runs a copy of this file as the job's script, with these arguments:
#   --in-job part|join N OUT PROGRAM [RUN-OPTION]...
# A part's K is the array task's index (a resubmitted part is a one-task array).
if [ "${1:-}" = "--in-job" ]; then
  [ $# -ge 5 ] || fail "--in-job needs a step, the number of parts, OUT and the program"
  step=$2 n=$3 out=$4 program=$5
  shift 5
  case "$step" in
    part)
      k=${SLURM_ARRAY_TASK_ID:?not run as a Slurm array task}
      exec "$program" --record "$out" --part "$k/$n" "$@"
      ;;
    join)
      exec "$program" --join "$out" "$@"
      ;;
    *) fail "unknown job step: $step" ;;
  esac
fi

# --- the command line ----------------------------------------------------------------
parts="" dir="" program="" resubmit="" out=""
sbatch_args=()
need_value() {
  [ $# -ge 2 ] || usage "$1 needs a value"
}
while [ $# -gt 0 ]; do
  case "$1" in
    --parts) need_value "$@"; parts=$2; shift 2 ;;
    --dir) need_value "$@"; dir=$2; shift 2 ;;
    --program) need_value "$@"; program=$2; shift 2 ;;
    --partition) need_value "$@"; sbatch_args+=("--partition=$2"); shift 2 ;;
    --sbatch) need_value "$@"; sbatch_args+=("$2"); shift 2 ;;
    --resubmit) need_value "$@"; resubmit=$2; shift 2 ;;
    -h | --help)
      sed -n '2,/^set -euo pipefail$/{/^set /d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
      exit 0
      ;;
    --) shift; break ;;
    -*) usage "unknown option: $1" ;;
    *)
      [ -z "$out" ] || usage "one OUT only, and the run options after --: $1"
      out=$1
      shift
      ;;
  esac
done
run_options=("$@")

# A count from 1 to 999, in plain decimal digits.
is_count() {
  [[ $1 =~ ^[1-9][0-9]{0,2}$ ]]
}
[ -n "$parts" ] || usage "--parts N is required"
is_count "$parts" || usage "--parts takes a whole number from 1 to 999, not $parts"
[ -n "$dir" ] || usage "--dir DIR is required"
[ -n "$out" ] || usage "OUT is required"
if [ -n "$resubmit" ]; then
  if ! is_count "$resubmit" || [ "$resubmit" -gt "$parts" ]; then
    usage "--resubmit takes a part from 1 to $parts, not $resubmit"
  fi
fi

[ -d "$dir" ] || fail "no folder $dir"
dir=$(cd -- "$dir" && pwd -P)
case "$out" in
  /*) ;;
  *) out=$dir/$out ;;
esac
out_dir=$(dirname -- "$out")
[ -d "$out_dir" ] || fail "no folder $out_dir"
out=$(cd -- "$out_dir" && pwd -P)/$(basename -- "$out")

if [ -z "$program" ]; then
  if program=$(command -v vitrel); then
    :
  else
    program=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)/build/vitrel
  fi
elif [[ $program != */* ]]; then
  program=$(command -v -- "$program") || fail "no program $program on PATH"
fi
if [ ! -f "$program" ] || [ ! -x "$program" ]; then fail "no program at $program"; fi
program=$(cd -- "$(dirname -- "$program")" && pwd -P)/$(basename -- "$program")

self=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)/$(basename -- "${BASH_SOURCE[0]}")
jobs_file=$out.slurm-jobs
name=$(basename -- "$out")

# sbatch OPTION... -- STEP: submits this file as a job running STEP; prints the job id.
submit() {
  local options=() reply
  while [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  shift
  reply=$(sbatch --parsable "${options[@]}" "${sbatch_args[@]}" \
    "$self" --in-job "$1" "$parts" "$out" "$program" "${run_options[@]}") || return 1
  reply=${reply%%;*}
  [[ $reply =~ ^[0-9]+$ ]] || {
    echo "farm_slurm: sbatch answered \"$reply\", not a job id" >&2
    return 1
  }
  echo "$reply"
}

# Adds LINE... to OUT.slurm-jobs: a new file beside it, renamed over it.
record_jobs() {
  local temporary=$jobs_file.tmp.$$
  {
    if [ -n "$resubmit" ] && [ -f "$jobs_file" ]; then cat -- "$jobs_file"; fi
    printf '%s\n' "$@"
  } >"$temporary" || { rm -f -- "$temporary"; fail "cannot write $temporary"; }
  mv -f -- "$temporary" "$jobs_file" || { rm -f -- "$temporary"; fail "cannot write $jobs_file"; }
}

# Whether Slurm still has job ID queued or running (in STATES when given).
queued() {
  local found filter=()
  if [ $# -ge 2 ]; then filter=(-t "$2"); fi
  found=$(squeue -h -j "$1" "${filter[@]}" -o %i 2>/dev/null) || return 1
  [ -n "$found" ]
}

# The jobs' logs beside OUT: sbatch reads a % in their paths as a placeholder.
logs=${out//%/%%}

if [ -z "$resubmit" ]; then
  array=$(submit --array="1-$parts" --job-name="$name.parts" --output="$logs.part-%3a.job-%A.log" -- part) ||
    fail "the parts were not submitted"
  if ! join=$(submit --dependency="afterok:$array" --job-name="$name.join" --output="$logs.join.job-%j.log" \
    -- join); then
    scancel "$array" 2>/dev/null || true
    fail "the join was not submitted; the parts (job $array) are cancelled"
  fi
  record_jobs "parts $array" "join $join"
  echo "parts $array"
  echo "join $join"
  exit 0
fi

# --- resubmitting part K ----------------------------------------------------------
earlier_parts=() earlier_joins=()
if [ -f "$jobs_file" ]; then
  line_number=0
  while IFS= read -r line || [ -n "$line" ]; do
    line_number=$((line_number + 1))
    if [[ $line =~ ^parts\ ([0-9]+)$ ]] || [[ $line =~ ^part\ [0-9]+\ ([0-9]+)$ ]]; then
      earlier_parts+=("${BASH_REMATCH[1]}")
    elif [[ $line =~ ^join\ ([0-9]+)$ ]]; then
      earlier_joins+=("${BASH_REMATCH[1]}")
    else
      fail "$jobs_file: line $line_number is not a job of this recording"
    fi
  done <"$jobs_file"
fi

part=$(submit --array="$resubmit" --job-name="$name.parts" --output="$logs.part-%3a.job-%A.log" -- part) ||
  fail "part $resubmit was not submitted"
# The join waits for the new part to succeed and for the earlier parts still at
# work to end: a part that fails again leaves its file missing, which the join
# refuses.
dependency="afterok:$part"
waiting=()
for id in "${earlier_parts[@]}"; do
  if queued "$id"; then waiting+=("$id"); fi
done
if [ ${#waiting[@]} -gt 0 ]; then
  dependency+=",afterany$(printf ':%s' "${waiting[@]}")"
fi
if ! join=$(submit --dependency="$dependency" --job-name="$name.join" --output="$logs.join.job-%j.log" -- join); then
  scancel "$part" 2>/dev/null || true
  fail "the join was not submitted; part $resubmit (job $part) is cancelled"
fi
# An earlier join still waiting would wait for ever on the part that failed.
for id in "${earlier_joins[@]}"; do
  if queued "$id" PENDING; then scancel "$id" 2>/dev/null || true; fi
done
record_jobs "part $resubmit $part" "join $join"
echo "part $resubmit $part"
echo "join $join"
