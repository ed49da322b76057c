# The two commands of the README: `make run` and `make test`. Each does its own set-up, installing
# only what it needs (scripts/install-deps run | test | bench); `make bench` adds the benchmarks.
PORT ?= 50051
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Tests wait on sockets, child processes and disks much of the time: a few more at once than cores.
TEST_JOBS ?= $(shell n=$(JOBS); if [ $$n -le 4 ]; then echo $$((2 * n + 2)); else echo $$((n + 4)); fi)
# ctest starts the slowest tests first by the times it kept from its last run; a fresh build dir
# has none, so it gets the slow ones' sanitizer-build seconds from cmake/TestCosts.txt and their
# tail no longer runs alone at the end.
SEED_COSTS = d=$(1)/Testing/Temporary; [ -e $$d/CTestCostData.txt ] || { mkdir -p $$d && cp cmake/TestCosts.txt $$d/CTestCostData.txt; }

.PHONY: deps configure build run test test-asan format-check bench

deps:
	@./scripts/install-deps test

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run:
	@./scripts/install-deps run
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target tavu_server
	@$(BUILD)/src/server/tavu_server/tavu_server $(PORT) $(ARGS)

test: build
	@$(call SEED_COSTS,$(BUILD))
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# AddressSanitizer + UndefinedBehaviorSanitizer build of every test program (each one that
# cmake/Component.cmake's tavu_test registers) and of what they start; all their tests run.
# clang builds it: it compiles the unoptimised, instrumented code in well under half of g++'s
# time, and a second compiler finds what the first lets through. 16 is the first to take a
# parenthesised aggregate initialisation (make_shared of a plain struct).
ASAN_COMPILERS = -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja $(ASAN_COMPILERS) -DTAVU_SANITIZE=ON -DTAVU_BUILD_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target tavu-tests
	@$(call SEED_COSTS,$(ASAN_BUILD))
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# The bench programs and what their scripts compare against (bench/*/).
bench:
	@./scripts/install-deps bench
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Every C++ file of the tree against .clang-format.
format-check: deps
	@./scripts/check-format
