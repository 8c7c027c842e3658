# Set-up and everyday commands. Every target installs what is missing first.
BUILD ?= build
PYTHON := /usr/bin/python3
JOBS ?= $(shell nproc)

.PHONY: deps build test demo clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DKAVRO_PYTHON=$(PYTHON) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	KAVRO_BUILD_DIR=$(abspath $(BUILD)) $(PYTHON) -m pytest -q python/tests

demo: build
	PYTHONPATH=$(abspath $(BUILD))/python $(PYTHON) examples/demo.py

clean:
	rm -rf $(BUILD)
