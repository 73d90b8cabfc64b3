# Two entry points: `make run` and `make test`. Each installs what it needs first; `./make` does
# the same on a machine without make.
.PHONY: run test build setup format format-check bench

JOBS ?= $(shell nproc)

# The compiler cache hits across checkouts and build folders (a second clone, a source archive):
# paths below the checkout are hashed relative to it, the build folder's own path left out.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true
export CCACHE_SLOPPINESS ?= pch_defines,time_macros

setup:
	@scripts/setup

run: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	build/release/sorvenda

test: setup
	@scripts/run-tests

build: setup
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# The benchmarks' optimised build has a folder of its own, so that it and `make run` never reconfigure
# each other's build.
bench: setup
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/bench/*; do [ -x "$$b" ] && "$$b"; done; true

format:
	@scripts/source-files | xargs -r clang-format -i

format-check:
	@scripts/source-files | xargs -r clang-format --dry-run --Werror
