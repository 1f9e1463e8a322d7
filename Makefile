# The commands of the README:
#   make              builds the checker and its tests
#   make demo         builds the checker only and runs it on a copy of the bundled sample table
#   make test         builds everything with warnings as errors and runs every test
#   make asan         the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   make install      installs the checker and its manual page under PREFIX (default /usr/local)
BUILD ?= build
TYPE ?= RelWithDebInfo
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# More CMake options, for instance CMAKE_FLAGS=-DKORVELIN_WERROR=ON
CMAKE_FLAGS ?=

.PHONY: all build demo test asan install clean

all: build

define need
	@command -v $(1) >/dev/null 2>&1 || { echo "missing $(1): apt-get install $(2)"; exit 1; }
endef

define configure
	$(call need,cmake,cmake)
	$(call need,g++,g++)
	@test -e /usr/include/nlohmann/json.hpp || { echo "missing nlohmann-json: apt-get install nlohmann-json3-dev"; exit 1; }
	@test -e /usr/include/zlib.h || { echo "missing zlib: apt-get install zlib1g-dev"; exit 1; }
	cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=$(TYPE) $(2) $(CMAKE_FLAGS) >/dev/null
endef

define need_gtest
	@test -e /usr/include/gtest/gtest.h || { echo "missing GoogleTest: apt-get install libgtest-dev"; exit 1; }
endef

build:
	$(call configure,$(BUILD),)
	cmake --build $(BUILD) -j $(JOBS)

demo:
	$(call configure,$(BUILD),)
	cmake --build $(BUILD) -j $(JOBS) --target korvelin
	@rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp examples/* $(BUILD)/demo/
	cd $(BUILD)/demo && ../app/korvelin SAMPLE.DBF /X; echo "exit status $$?"

test:
	$(need_gtest)
	$(call configure,$(BUILD),-DKORVELIN_TESTS=ON -DKORVELIN_WERROR=ON -DKORVELIN_BENCH=ON)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan:
	$(need_gtest)
	$(call configure,build-asan,-DCMAKE_BUILD_TYPE=Debug -DKORVELIN_TESTS=ON -DKORVELIN_WERROR=ON -DKORVELIN_SANITIZE=ON)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

install:
	$(call configure,$(BUILD),)
	cmake --build $(BUILD) -j $(JOBS) --target korvelin
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) build-asan
