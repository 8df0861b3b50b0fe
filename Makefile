# Set-up and everyday commands. Everything installs its own Debian packages.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
ARGS ?= docker tag

.PHONY: all deps build run test asan bench fuzz clean

all: build

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	ninja -C $(BUILD_DIR)

# Installs, builds and runs tarnwick in this repository: make run ARGS="docker tag"
run: build
	./$(BUILD_DIR)/tarnwick $(ARGS)

# Installs, builds (normal and sanitizer flavours), starts the services the
# tests need (Docker daemon, registry), runs every test and stops the services.
test:
	bash scripts/test

asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCH=OFF >/dev/null
	ninja -C $(ASAN_DIR)

bench: build
	bash bench/run-all

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
	  -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
	ninja -C $(FUZZ_DIR)
	bash fuzz/run-all $(FUZZ_DIR) $${FUZZ_SECONDS:-60}

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
