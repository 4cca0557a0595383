# Convenience wrapper around CMake; `make demo` and `make test` are the two
# commands of the README.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: profile build demo test release install asan clean

# build, demo and test build without a profile, so that a change rebuilds
# only what it touches. `make release` makes the optimised compiler in
# $(RELEASE): an instrumented build ($(PROFILE_BUILD)) compiles the training
# programs, then $(RELEASE) is made with what it counted. bench/run measures
# that build.
RELEASE ?= build-release
PROFILE_BUILD = $(RELEASE)-profile
PROFILE_DIR = $(abspath $(PROFILE_BUILD))/data

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_PROFILE= $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_PROFILE= $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target brimsel
	scripts/demo

test: CMAKE_FLAGS += -DBRIMSEL_WERROR=ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

profile:
	cmake -S . -B $(PROFILE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_TESTS=OFF -DBRIMSEL_BENCH=OFF \
	  -DBRIMSEL_PROFILE=generate -DBRIMSEL_PROFILE_DIR=$(PROFILE_DIR)
	cmake --build $(PROFILE_BUILD) -j $(JOBS) --target brimsel
	scripts/train-profile $(PROFILE_BUILD)/bin/brimsel $(PROFILE_BUILD)/data

release: profile
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_TESTS=OFF \
	  -DBRIMSEL_PROFILE=use -DBRIMSEL_PROFILE_DIR=$(PROFILE_DIR) $(CMAKE_FLAGS)
	cmake --build $(RELEASE) -j $(JOBS)

# The optimised compiler, the include library (PREFIX/share/brimsel) and
# the manual page written from the help text; DESTDIR stages the files.
PREFIX ?= /usr/local
install: release
	cmake --install $(RELEASE) --prefix $(PREFIX)

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DBRIMSEL_SANITIZE=ON"

clean:
	rm -rf build build-asan $(RELEASE) $(PROFILE_BUILD)
