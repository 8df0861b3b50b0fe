# Set-up and everyday commands. Everything installs its own Debian packages.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
ARGS ?= docker tag

# The package check (scripts/install-deps) runs again only when the script
# changes: the stamp's name carries a hash of its content.
DEPS_STAMP := $(BUILD_DIR)/.deps-$(shell sha1sum < scripts/install-deps | cut -c1-12)

.PHONY: all deps build unit run test asan bench fuzz lint format-check tidy docs-check dist dist-check clean

all: build

deps:
	bash scripts/install-deps

$(DEPS_STAMP): scripts/install-deps
	bash scripts/install-deps
	mkdir -p $(BUILD_DIR)
	rm -f $(BUILD_DIR)/.deps-*
	touch $@

build: $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	ninja -C $(BUILD_DIR)

# The fast loop: builds and runs the unit tests only (no services needed).
unit: $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	ninja -C $(BUILD_DIR) tarnwick_tests
	ctest --test-dir $(BUILD_DIR) -L unit -j $$(nproc) --output-on-failure

# Installs, builds and runs tarnwick in this repository: make run ARGS="docker tag"
run: build
	./$(BUILD_DIR)/tarnwick $(ARGS)

# Installs, builds (normal and sanitizer flavours), runs the lint checks,
# starts the services the tests need (Docker daemon, registry), runs every
# test and stops the services. What CI runs.
test:
	bash scripts/test

# The release files in dist/: the self-contained bundle
# (tarnwick-<version>-linux-x86_64.tar.gz) and the Debian package.
dist: $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	BUILD_DIR=$(BUILD_DIR) bash scripts/dist

# Installs the .deb into a clean Debian 12 image (mmdebstrap) and runs it
# there. Needs the Docker daemon and the package mirror; not part of make test.
dist-check: $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	BUILD_DIR=$(BUILD_DIR) bash scripts/dist-check

asan: $(DEPS_STAMP)
	CXX=clang++ cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCH=OFF >/dev/null
	ninja -C $(ASAN_DIR)

bench: build
	bash bench/run-all

fuzz: $(DEPS_STAMP)
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
	  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
	ninja -C $(FUZZ_DIR)
	bash fuzz/run-all $(FUZZ_DIR) $${FUZZ_SECONDS:-60}

# Static checks: every part runs, the status says whether all passed.
lint: build
	BUILD_DIR=$(BUILD_DIR) bash scripts/lint

format-check:
	bash scripts/lint format

tidy: $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	BUILD_DIR=$(BUILD_DIR) bash scripts/lint tidy

docs-check: build
	BUILD_DIR=$(BUILD_DIR) bash scripts/lint docs

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) dist
