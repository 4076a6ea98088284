# Wraps CMake. Every target first installs whatever Debian packages are missing.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
# Options passed on to every benchmark that knows them, e.g. BENCH_ARGS="--seconds=3 --hold=10".
BENCH_ARGS ?=

.PHONY: deps configure build test bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The soak (label soak, about a minute) is left to CI: .ci/run runs it on its own.
test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -LE soak

# Figures are printed as tables and kept in $(BUILD)/bench/results.md; nothing is asserted.
bench: build
	bash bench/run.sh $(BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
