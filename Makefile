# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test check bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run

# The benchmarks are built (not run) so that they cannot rot unseen.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@scripts/check $(JOBS)

# The static check alone (cppcheck; part of `make test`).
check: deps
	@scripts/check $(JOBS)

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@JOBS=$(JOBS) scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
