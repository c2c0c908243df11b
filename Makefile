# The whole set-up and every job of the toolkit. `make demo` and `make test`
# install what is missing first (scripts/deps).
BUILD        ?= build
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
PREFIX       ?= /usr/local

.PHONY: all deps build programs test sanitize fuzz bench demo install clean

all: build

deps:
	@scripts/deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The three programs alone, without the tests.
programs: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target tamro voicedemo modemsim

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz build-fuzz/bin $(FUZZ_SECONDS)

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@scripts/bench build-bench/bin $(BUILD)/bin

# Quiet: the build shows its progress lines only, and all of its output if
# it fails. A build folder that is already configured is used as it is.
demo: SHELL := /bin/bash
demo: .SHELLFLAGS := -o pipefail -ec
demo: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@echo "demo: building tamro, voicedemo and modemsim"
	@cmake --build $(BUILD) -j $(JOBS) --target tamro voicedemo modemsim 2>&1 | tee $(BUILD)/demo-build.log \
	  | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; } | sed -u 's/^/  /' \
	  || { echo "demo: the build failed:" >&2; cat $(BUILD)/demo-build.log >&2; exit 1; }
	@scripts/demo $(BUILD)/bin

install: programs
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 $(wildcard $(BUILD)/bin/tamro $(BUILD)/bin/voicedemo $(BUILD)/bin/modemsim) $(DESTDIR)$(PREFIX)/bin
	install -m 644 $(wildcard man/*.1) $(DESTDIR)$(PREFIX)/share/man/man1

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-bench
