#!/usr/bin/env bash
# Builds the Linux stand-in of capsremap and starts it. Its registry is the folder named by
# CAPSREMAP_REGISTRY_DIR (default /var/lib/capsremap/registry); it needs root to get past the rights check.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build >&2
# The build talks on stderr, so that stdout is the program's alone.
cmake --preset native >&2
cmake --build --preset native --target capsremap >&2
exec build/native/capsremap
