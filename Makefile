# The two commands of the README:
#   make demo   builds the checker and runs it on a copy of the bundled sample table
#   make test   builds everything and runs every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test asan clean

all: build

define need
	@command -v $(1) >/dev/null 2>&1 || { echo "missing $(1): apt-get install $(2)"; exit 1; }
endef

build:
	$(call need,cmake,cmake)
	$(call need,g++,g++)
	@test -e /usr/include/gtest/gtest.h || { echo "missing GoogleTest: apt-get install libgtest-dev"; exit 1; }
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp examples/* $(BUILD)/demo/
	cd $(BUILD)/demo && ../app/korvelin SAMPLE.DBF /X; echo "exit status $$?"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVELIN_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan
