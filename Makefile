# Set-up and everyday commands. Every target installs what is missing first.
BUILD ?= build
# The interpreter the module is built for, and that runs the tests and the demo.
PYTHON := /usr/bin/python3
JOBS ?= $(shell nproc)
# Compiler warnings are errors here; `make WERROR=OFF ...` for another compiler.
WERROR ?= ON
# The C++ benches of bench/ are built only on request: `make build BENCH=ON`.
BENCH ?= OFF

.PHONY: deps configure build module test demo docs clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DKAVRO_PYTHON=$(PYTHON) -DKAVRO_WERROR=$(WERROR) -DKAVRO_BENCH=$(BENCH) >/dev/null

# Ninja shows its progress line on a terminal; in a log only what the compiler says.
NINJA_QUIET = if [ -t 1 ]; then quiet=; else quiet='-- --quiet'; fi

build: configure
	@$(NINJA_QUIET); cmake --build $(BUILD) -j $(JOBS) $$quiet

module: configure
	@$(NINJA_QUIET); cmake --build $(BUILD) -j $(JOBS) --target _kavro $$quiet

test: build
	@scripts/run-ctest $(BUILD) $(JOBS)
	@KAVRO_BUILD_DIR=$(abspath $(BUILD)) $(PYTHON) -m pytest -q python/tests

demo: module
	@PYTHONPATH=$(abspath $(BUILD))/python $(PYTHON) examples/demo.py

# The parameter reference docs/transforms.md, written again from the field
# tables (which build/tools/dump_fields prints) and scripts/transform_reference.toml.
docs: configure
	@$(NINJA_QUIET); cmake --build $(BUILD) -j $(JOBS) --target kavro_dump_fields $$quiet
	@$(PYTHON) scripts/transform_reference.py --dump $(BUILD)/tools/dump_fields

clean:
	rm -rf $(BUILD)
