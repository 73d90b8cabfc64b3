#!/usr/bin/env bash
# `./make run` and `./make test` on a machine that may not have make yet: installs every Debian
# package the project needs (make and the compiler among them), then hands over to make.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
exec make "$@"
