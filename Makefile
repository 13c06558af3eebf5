# Two commands: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The program keeps its files in its working directory: it runs in data/ (ignored by git).
run:
	scripts/setup.sh
	$(MAKE) build
	mkdir -p data
	cd data && ../$(BUILD)/morvane

test:
	scripts/setup.sh test
	$(MAKE) build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
