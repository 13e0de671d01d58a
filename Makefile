# Top-level commands. `make check` builds everything and runs every test;
# `make check-asan` does the same under AddressSanitizer and UBSan.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build check check-asan bench fuzz demo deb clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_GEN)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Compiler warnings are errors under `make check` and `make check-asan` (and
# so in CI), not in a plain build. The setting stays in the build folder.
check: deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DDISKSET_WERROR=ON > /dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DDISKSET_SANITIZE=ON -DDISKSET_WERROR=ON

check-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake -S . -B $(ASAN_BUILD) -DDISKSET_WERROR=ON > /dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Builds the demo's three disks from samples/demo and installs them in this
# terminal: A: holds the disks (F12 puts the next one in), C: is a fresh
# folder under the build folder.
DEMO := $(BUILD)/demo
demo: build
	rm -rf $(DEMO) && mkdir -p $(DEMO)/c
	printf '@ECHO OFF\r\nPATH C:\\DOS\r\n' > $(DEMO)/c/AUTOEXEC.BAT
	$(BUILD)/bin/diskpack build samples/demo/diskset.toml $(DEMO)/disks
	$(BUILD)/bin/diskset-install --floppy A=$(DEMO)/disks/DISK1,$(DEMO)/disks/DISK2,$(DEMO)/disks/DISK3 \
	    --drive C=$(DEMO)/c
	@echo "The demo installed its files into $(DEMO)/c"

# The Debian package, built with CPack into the build folder and checked
# with lintian: an error fails the target.
deb: build
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error --info $$(ls -t $(BUILD)/diskset_*.deb | head -n 1)

bench: build
	cmake --build $(BUILD) --target bench_all -j $(JOBS)

# libFuzzer targets (clang); each runs FUZZ_SECONDS, keeping its corpus in
# the build folder and starting also from the seeds in fuzz/seeds/<target>
# (small inputs taken from the tests' fixtures and the hostile ones found).
# The check target runs the script checker on the script target's seeds.
# The script target's headless runs print their last screen on standard
# error, which is closed, and it mutates with the language's words
# (fuzz/script.dict); the image target runs mtools for each input.
FUZZ_TARGETS := press lh5 libhdr keyscript profile cardset script check diskset install image result
fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  seeds=fuzz/seeds/$$t; \
	  case $$t in script) f="-close_fd_mask=2 -dict=fuzz/script.dict";; \
	    check) f="-dict=fuzz/script.dict"; seeds=fuzz/seeds/script;; image) f=-timeout=30;; *) f=;; esac; \
	  $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) $$f \
	    $(FUZZ_BUILD)/corpus/$$t $$seeds; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
