# The whole set-up and every job of the toolkit. Each job first installs what
# it is missing (scripts/deps JOB), so `make demo` and `make test` are the
# only two commands a fresh checkout needs.
BUILD        ?= build
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
PREFIX       ?= /usr/local
DESTDIR      ?=

# The main build folder; the programs land in $(BUILD)/bin. The jobs that
# need no tests build only the programs and the libraries, and a fresh folder
# they configure with BUILD_TESTING=OFF, so that they need no GoogleTest; a
# folder already set up keeps its setting.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
CONFIGURE_PROGRAMS = $(CONFIGURE) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
PROGRAMS = tamro voicedemo modemsim answerd
# The line that puts the programs on the PATH of the shell it is pasted into.
PATH_LINE = export PATH="$(abspath $(BUILD))/bin:$$PATH"

.PHONY: all build programs test sanitize fuzz bench demo install uninstall package clean

all: build

build:
	@scripts/deps test
	@$(CONFIGURE) -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The programs and the libraries alone, without the tests.
programs:
	@scripts/deps build
	@$(CONFIGURE_PROGRAMS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	@echo 'programs: $(PROGRAMS) are in $(BUILD)/bin; to run them by name:'
	@echo '  $(PATH_LINE)'

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize:
	@scripts/deps sanitize
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

fuzz:
	@scripts/deps fuzz
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz build-fuzz/bin $(FUZZ_SECONDS)

bench:
	@scripts/deps bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@$(CONFIGURE_PROGRAMS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	@scripts/bench build-bench/bin $(BUILD)/bin

# Quiet: the build shows its progress lines only, and all of its output if
# it fails. A build folder that is already configured is used as it is.
demo: SHELL := /bin/bash
demo: .SHELLFLAGS := -o pipefail -ec
demo:
	@scripts/deps demo
	@[ -f $(BUILD)/CMakeCache.txt ] || $(CONFIGURE_PROGRAMS) >/dev/null
	@echo "demo: building $(PROGRAMS) into $(BUILD)/bin"
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) 2>&1 | tee $(BUILD)/demo-build.log \
	  | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; } | sed -u 's/^/  /' \
	  || { echo "demo: the build failed:" >&2; cat $(BUILD)/demo-build.log >&2; exit 1; }
	@scripts/demo $(BUILD)/bin
	@echo 'demo: the programs are in $(BUILD)/bin; to run them by name (as the README does):'
	@echo '  $(PATH_LINE)'

# Programs, man pages, libraries, headers, CMake and pkg-config files under
# $(DESTDIR)$(PREFIX); what was installed is listed in
# $(BUILD)/install_manifest.txt, which `make uninstall` removes again.
install:
	@scripts/deps build
	@$(CONFIGURE_PROGRAMS) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target installables
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)
	@printf '%s\n' '$(DESTDIR)' >$(BUILD)/install_destdir

# The manifest holds the paths without DESTDIR: the DESTDIR of that install is
# taken, unless one is given.
uninstall:
	cmake -DMANIFEST=$(BUILD)/install_manifest.txt \
	  -DDESTDIR='$(or $(DESTDIR),$(shell cat $(BUILD)/install_destdir 2>/dev/null))' \
	  -P cmake/uninstall.cmake

# The Debian packages (kovra-voice, libkovravoice1, libkovravoice-dev), in
# build-package/package/, built for /usr in a folder of their own so that they
# take Debian's library folder and not PREFIX's; hardened, and stripped as
# Debian strips (cmake/deb/strip).
package:
	@scripts/deps package
	@cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHARDEN=ON \
	  -DCMAKE_CXX_FLAGS=-fno-ident -DCMAKE_STRIP=$(CURDIR)/cmake/deb/strip \
	  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB
	@ls build-package/package/*.deb

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-bench build-package
