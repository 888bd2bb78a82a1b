# Zemprax: the two commands a user needs.
#   make run   - install what is missing, build, start on the simulated instrument
#   make test  - install what is missing, build with sanitizers, run every test
SHELL := /bin/bash
BUILD_DIR ?= build
TEST_DIR  ?= build-test
GEN := Ninja
MIDI ?= sim

PREFIX ?= /usr/local

.PHONY: run test build deps bench install clean

deps:
	@./tools/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -G $(GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR)

run: build
	@mkdir -p run
	@$(BUILD_DIR)/zemprax --midi $(MIDI) --drive C=run $(ARGS)

test: deps
	@cmake -S . -B $(TEST_DIR) -G $(GEN) -DCMAKE_BUILD_TYPE=Debug -DZEMPRAX_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR)
	@cd $(TEST_DIR) && ctest --output-on-failure -j$$(nproc) $(CTEST_ARGS)

bench: build
	@cmake --build $(BUILD_DIR) --target benchmarks
	@for b in $(BUILD_DIR)/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

# The program, its manual page and its bash completion under PREFIX (and
# DESTDIR, for packaging).
install: build
	@if [ -n "$(DESTDIR)" ] || [ "$$(id -u)" = 0 ] || [ -w "$(PREFIX)" ]; then \
		DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"; \
	else \
		sudo cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"; \
	fi

clean:
	rm -rf $(BUILD_DIR) $(TEST_DIR)
