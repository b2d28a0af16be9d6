#!/bin/bash
# Converts a list of media files on a Slurm cluster: each task of the array
# converts its own slice of the list with sonabrix-batch.
#
#   find /shared/videos -name '*.mp4' > /shared/videos.txt
#   SOURCES=/shared/videos OUTPUT=/shared/audio LIST=/shared/videos.txt \
#     sbatch --array=0-15 examples/slurm/convert.sbatch
#
# The files, the list, the output folder and the report must lie on a
# folder every node sees under the same path. Submitting the same array
# again converts only what is missing (--skip-existing), so a task lost with
# its machine is simply run again. Failures:
#   jq -r 'select(.status == "failed") | "\(.source): \(.reason)"' "$REPORT"
#
#SBATCH --job-name=sonabrix
#SBATCH --array=0-3
#SBATCH --cpus-per-task=1
#SBATCH --output=sonabrix-%A_%a.log
set -euo pipefail

: "${SOURCES:?set SOURCES to the shared folder the sources lie in}"
: "${OUTPUT:?set OUTPUT to the shared output folder}"
LIST=${LIST:?set LIST to the file that lists the sources, one path a line}
REPORT=${REPORT:-$OUTPUT/report.jsonl}
TYPE=${TYPE:-mp3}
# The number of slices: the array's size, unless given. A re-submission of a
# few tasks only (--array=2,5) must keep the first run's number: SHARDS=16.
SHARDS=${SHARDS:-${SLURM_ARRAY_TASK_COUNT:?submit as an array job: sbatch --array=0-N}}
BATCH=${SONABRIX_BATCH:-sonabrix-batch}

# exec: a cancelled or timed-out task sends its signal to the converter
# itself, which stops its encoders, removes their partial files, writes
# the report's summary line and exits with 128 plus the signal.
exec "$BATCH" --type "$TYPE" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --files-from "$LIST" --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" \
  --keep-tree "$SOURCES" --output "$OUTPUT" --skip-existing --report "$REPORT"
