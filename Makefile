# `make run` and `make test` each do every set-up step on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
DEPS_DIR ?= $(BUILD_DIR)/deps
# ON makes a development build: its windows load their pages from `make dev-server` (port 5173).
ZONVO_DEV_SERVER ?= OFF

FUZZ_SECONDS ?= 120

.PHONY: all setup packages deps frontend configure build test run run-dev dev-server bench package fuzz clean

all: build

packages:
	@scripts/install-packages.sh

deps: packages
	@scripts/fetch-deps.sh "$(DEPS_DIR)"

frontend: packages
	@scripts/build-frontend.sh

configure: deps frontend
	@cmake -S . -B "$(BUILD_DIR)" -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DZONVO_DEPS_DIR="$(abspath $(DEPS_DIR))" \
		-DZONVO_DEV_SERVER=$(ZONVO_DEV_SERVER)

build: configure
	@cmake --build "$(BUILD_DIR)"

test: build
	@scripts/run-tests.sh "$(BUILD_DIR)"

run: build
	@scripts/run-app.sh "$(BUILD_DIR)"

# Front-end work with hot reload: `make dev-server` in one terminal, `make run-dev` in another.
dev-server: packages
	@scripts/build-frontend.sh --deps-only
	@cd frontend && npm run dev

run-dev:
	@$(MAKE) --no-print-directory run BUILD_DIR=build-dev DEPS_DIR="$(DEPS_DIR)" ZONVO_DEV_SERVER=ON

bench: build
	@scripts/run-benchmarks.sh "$(BUILD_DIR)"

# The release package: $(BUILD_DIR)/package/zonvo-<version>-linux-<arch>.tar.gz (see README). It is
# built in a folder of its own with the test overrides off, so the environment cannot choose its
# update feed, key or trusted CAs; UPDATE_FEED_URL and UPDATE_PUBKEY set the release's own.
PACKAGE_BUILD_DIR ?= $(BUILD_DIR)-package
package: deps frontend
	@cmake -S . -B "$(PACKAGE_BUILD_DIR)" -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DZONVO_DEPS_DIR="$(abspath $(DEPS_DIR))" -DZONVO_DEV_SERVER=OFF -DZONVO_TEST_OVERRIDES=OFF \
		$(if $(UPDATE_FEED_URL),-DZONVO_UPDATE_FEED_URL="$(UPDATE_FEED_URL)") \
		$(if $(UPDATE_PUBKEY),-DZONVO_UPDATE_PUBKEY="$(UPDATE_PUBKEY)")
	@cmake --build "$(PACKAGE_BUILD_DIR)" --target zonvo
	@scripts/make-package.sh "$(PACKAGE_BUILD_DIR)" "$(BUILD_DIR)/package"

# Each libFuzzer target for FUZZ_SECONDS; new inputs and crashes go to $(BUILD_DIR)/fuzz-findings/<name>.
fuzz: build
	@set -e; for f in "$(BUILD_DIR)"/fuzz-build/fuzz/fuzz_*; do \
		name=$${f##*/fuzz_}; \
		echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
		scripts/run-fuzzer.sh "$$f" fuzz/corpus/$$name $(FUZZ_SECONDS) "$(BUILD_DIR)/fuzz-findings/$$name"; \
	done

clean:
	rm -rf "$(BUILD_DIR)"
