#!/bin/sh
# Configures and builds the project.  Usage: scripts/build.sh [build-dir] [extra cmake options...]
# TW_TARGETS, when set, names the targets to build instead of all of them.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja "$@"
# shellcheck disable=SC2086
cmake --build "$dir" --parallel "$(nproc)" ${TW_TARGETS:+--target $TW_TARGETS}
