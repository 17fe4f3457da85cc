# Front door for building, running and testing Pyrelith. Every target first
# installs what is missing (scripts/install-deps.sh is a no-op when all is there).

BUILD      ?= build
GENERATOR  ?= Ninja
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test release bench asan tsan fuzz fuzz-large fuzz-vdb fuzz-obj fuzz-fga fuzz-technique fuzz-predicate fuzz-fbx fuzz-abc clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds and runs the application. With a display it opens the editor window;
# without one it exports the bundled example project headless (offscreen video
# driver on Mesa, no splash, no questions): PNG frames into
# $(BUILD)/example-export/ExportImage_0 and VDB volumes into
# $(BUILD)/example-export/ExportVdb_1, one progress line per frame.
HEADLESS_ENV = PYRELITH_UNATTENDED=1
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target program_folder example_project
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then $(abspath $(BUILD))/src/main/pyrelith $(ARGS); \
	 else env $(HEADLESS_ENV) $(abspath $(BUILD))/src/main/pyrelith --nosplash \
	   --export $(abspath $(BUILD))/example-export $(abspath $(BUILD))/examples/example.pyrel $(ARGS); fi

# Builds everything and runs the whole test suite.
test: build
	@JOBS=$(JOBS) bash scripts/run-tests.sh $(BUILD)

# Everything optimised (-O3), the tests and benchmarks too, compiled only. The
# default build already compiles the product at -O3 under -Werror; this also
# shows the warnings -O3 reveals in the test sources (not as errors: g++ 12
# reports false out-of-bounds copies in its inlined std::string there).
release:
	@$(MAKE) --no-print-directory configure BUILD=build-release CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DPYR_BUILD_BENCH=ON -DPYR_TEST_OPT= -DPYR_PCH=OFF"
	@cmake --build build-release -j $(JOBS)

# Benchmarks under bench/ (Release build of their own).
bench:
	@$(MAKE) --no-print-directory configure BUILD=build-bench CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DPYR_BUILD_BENCH=ON -DPYR_BUILD_TESTS=OFF"
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS); done

# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer, or ThreadSanitizer.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_ARGS="-DPYR_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DPYR_WERROR=ON"
tsan:
	@$(MAKE) --no-print-directory test BUILD=build-tsan CMAKE_ARGS="-DPYR_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DPYR_WERROR=ON"

# Fuzzes the project file reader (small inputs, or up to 4 MiB), the VDB
# reader, the OBJ, FGA and FBX readers, or the shader readers and predicates, for FUZZ_SECONDS (default 60) with libFuzzer.
FUZZ_SECONDS ?= 60
fuzz:
	@JOBS=$(JOBS) bash scripts/fuzz-project-reader.sh $(FUZZ_SECONDS)
# The same with inputs of up to 4 MiB (large graphs, long arrays).
fuzz-large:
	@JOBS=$(JOBS) PYR_FUZZ_MAX_LEN=4194304 bash scripts/fuzz-project-reader.sh $(FUZZ_SECONDS) -len_control=0
fuzz-vdb:
	@bash scripts/fuzz-vdb-reader.sh $(FUZZ_SECONDS)
# The OBJ and FGA text readers.
fuzz-obj:
	@JOBS=$(JOBS) bash scripts/fuzz-reader.sh obj_reader_fuzz $(FUZZ_SECONDS)
fuzz-fga:
	@JOBS=$(JOBS) bash scripts/fuzz-reader.sh fga_reader_fuzz $(FUZZ_SECONDS)
# The render interface's shader file readers and its predicate evaluator.
fuzz-abc:
	@JOBS=$(JOBS) bash scripts/fuzz-reader.sh abc_reader_fuzz $(FUZZ_SECONDS)
fuzz-technique:
	@JOBS=$(JOBS) bash scripts/fuzz-reader.sh technique_reader_fuzz $(FUZZ_SECONDS)
fuzz-predicate:
	@JOBS=$(JOBS) bash scripts/fuzz-reader.sh predicate_fuzz $(FUZZ_SECONDS)
# The FBX reader (the bridge and assimp behind it). assimp 5.2 aborts,
# recurses without bound or frees twice on some malformed files, so the run
# goes on past crashes (in JOBS processes); each one is written to
# build-fuzz/artifacts/fbx_reader_fuzz for a look at its stack. assimp
# leaks on nearly every malformed file, and a leak check per input would
# slow the run twentyfold: leaks are left to the sanitizer test builds (the
# setting reaches the forked runs through the environment).
fuzz-fbx:
	@JOBS=$(JOBS) ASAN_OPTIONS=detect_leaks=0 \
	  bash scripts/fuzz-reader.sh fbx_reader_fuzz $(FUZZ_SECONDS) -fork=$(JOBS) -ignore_crashes=1

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-release
