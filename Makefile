# Two entry points for a fresh Debian 12 or 13 machine:
#   make run   - set everything up, build, and start the application
#   make test  - set everything up, build, and run every test suite
#   make package - build the Debian package build/brindlewood-console_<version>_amd64.deb
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test package bench format clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	@scripts/run.sh "$(BUILD_DIR)"

# The suites labelled `network` download from Debian's mirror, so they run outside the private
# network namespace, after the others (each makes a namespace of its own where it runs the console).
test: build
	@status=0; \
	scripts/isolated-network.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -LE network || status=$$?; \
	ctest --test-dir $(BUILD_DIR) --output-on-failure -L network || status=$$?; \
	exit $$status

package: build
	@cd $(BUILD_DIR) && cpack --config CPackConfig.cmake

bench: build
	@bench/run.sh "$(BUILD_DIR)"

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR)
