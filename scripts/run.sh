#!/usr/bin/env bash
# The system's main job: builds the Linux agent and runs it in a console with its data directory in a
# temporary folder. Stop it with Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh linux
data=$(mktemp -d /tmp/ombrix-run.XXXXXX)
trap 'rm -rf "$data"' EXIT
echo "data directory: $data/Ombrix"
ProgramData=$data ./build/linux/src/ombrix-agent run
