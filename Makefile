# Wraps CMake. Every target first installs whatever Debian packages are missing.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
# Options passed on to every benchmark that knows them, e.g. BENCH_ARGS="--seconds=3 --hold=10".
BENCH_ARGS ?=
# The .deb is built apart from the test builds: for the prefix /usr (so the library lands in
# the multiarch directory) and without the tests.
PACKAGE_BUILD ?= build-package

.PHONY: deps configure build demo test test-stress bench check-install package clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Simulated PDUs, pductl as a host, then pdulinkd driven by pductl --server and curl. Builds
# only the three programs it runs.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target pductl pdusim pdulinkd
	bash scripts/demo.sh $(BUILD)

# The soak (label soak, about a minute) is left to CI: .ci/run runs it on its own.
test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -LE soak

# The same suite beside a load that keeps every core busy and about 15,000 sockets in TIME_WAIT
# on 127.0.0.1 (tests/stress/); the load prints what it held and stops with the suite.
test-stress: build
	bash tests/stress/run.sh $(BUILD) $(JOBS)

# Options of the pdulinkd benchmark, e.g. DAEMON_BENCH_ARGS="--devices=2000 --seconds=2".
DAEMON_BENCH_ARGS ?=
# Options of the event-stream benchmark, e.g. STREAMS_BENCH_ARGS="--hold=5 --subscribers=500".
STREAMS_BENCH_ARGS ?=

# Figures are printed as tables and kept in $(BUILD)/bench/results.md; nothing is asserted.
bench: build
	bash bench/run.sh $(BUILD) $(BENCH_ARGS)
	$(BUILD)/bench/daemon/bench_daemon $(DAEMON_BENCH_ARGS) | tee -a $(BUILD)/bench/results.md
	$(BUILD)/bench/daemon/bench_streams $(STREAMS_BENCH_ARGS) | tee -a $(BUILD)/bench/results.md

# Installs $(BUILD) into a temporary prefix and builds the example host against it.
check-install: build
	bash scripts/check-install.sh $(BUILD)

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
	  -DPDULINK_BUILD_TESTS=OFF -DPDULINK_BUILD_BENCH=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(PACKAGE_BUILD)
