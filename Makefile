# Two commands: `make run` builds and starts the program, `make test` builds and runs every test.
# `make test` also runs the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and gives each fuzz target a short run (build-fuzz/, clang).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WEB_BUILD ?= build-web
FUZZ_SECONDS ?= 30
JOBS ?= $(shell nproc)

.PHONY: run test build study test-sanitize fuzz-smoke web report-example screenshots package

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The program keeps its files in its working directory: it runs in data/ (ignored by git).
run:
	scripts/setup.sh
	$(MAKE) build
	mkdir -p data
	cd data && ../$(BUILD)/morvane

# A demonstration study from examples/study_plan.json, kept in data/study/ (ignored by git):
# the server prints the participants' and the researcher's URLs; Ctrl+C stops it.
STUDY_PLAN ?= examples/study_plan.json
STUDY_DATA ?= data/study
STUDY_LISTEN ?= 127.0.0.1:8080
study:
	scripts/setup.sh
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target morvane-server
	mkdir -p $(STUDY_DATA)
	$(BUILD)/morvane-server --plan $(STUDY_PLAN) --data $(STUDY_DATA) --listen $(STUDY_LISTEN)

test:
	scripts/setup.sh test
	$(MAKE) build
	$(MAKE) web
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize
	$(MAKE) fuzz-smoke

# Every test once more with the checks compiled in; any finding aborts its test. The window
# program is left out: its test times real tones, which an instrumented build cannot keep.
test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=ON \
	  -DMORVANE_WINDOW=OFF -DMORVANE_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS from its seeds in fuzz/corpus/; fails on any finding.
fuzz-smoke:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DMORVANE_FUZZ=ON -DMORVANE_WINDOW=OFF -DMORVANE_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	fuzz/smoke.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The web edition in $(WEB_BUILD)/: morvane.html, .js and .wasm, and the study's pages in
# $(WEB_BUILD)/study/, built by Debian's emscripten from the same sources, with the fonts the
# native build generates. Debian's emscripten finds its JavaScript modules (acorn) only on
# Debian's node path, whichever node runs it.
web: build
	scripts/setup.sh web
	NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH} emcmake cmake -S . -B $(WEB_BUILD) \
	  -DCMAKE_BUILD_TYPE=Release -DMORVANE_FONT_SOURCE=$(abspath $(BUILD))/generated/stroke_font_data.cpp
	NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH} cmake --build $(WEB_BUILD) -j $(JOBS)

# The Debian package, build/package/morvane_VERSION_ARCH.deb: the programs, the web edition and the
# study's pages, the manual pages and the desktop's files (cmake/install.cmake).
package:
	scripts/setup.sh package
	$(MAKE) web
	cmake --build $(BUILD) -j $(JOBS) --target package

# The README's chart: morvane-report over four scripted runs of 25 trials.
report-example: build
	scripts/report_example.sh $(BUILD) docs/report_cumulative.png

# The README's pictures (docs/screenshots/), made by morvane-script at the window's 4:3 shape.
screenshots: build
	scripts/screenshots.sh $(BUILD) docs/screenshots
