# Convenience wrapper around CMake; `make demo` and `make test` are the two
# commands of the README.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: profile build demo test asan clean

# The compiler is optimised with a profile of its own runs: an instrumented
# build ($(BUILD)-profile) compiles the training programs, then $(BUILD) is
# made with what it counted. PROFILE=no builds without.
PROFILE ?= yes
PROFILE_BUILD = $(BUILD)-profile
ifeq ($(PROFILE),yes)
PROFILE_FLAGS = -DBRIMSEL_PROFILE=use -DBRIMSEL_PROFILE_DIR=$(abspath $(PROFILE_BUILD))/data
else
PROFILE_FLAGS = -DBRIMSEL_PROFILE=
endif

profile:
ifeq ($(PROFILE),yes)
	cmake -S . -B $(PROFILE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMSEL_TESTS=OFF -DBRIMSEL_BENCH=OFF \
	  -DBRIMSEL_PROFILE=generate -DBRIMSEL_PROFILE_DIR=$(abspath $(PROFILE_BUILD))/data
	cmake --build $(PROFILE_BUILD) -j $(JOBS) --target brimsel
	scripts/train-profile $(PROFILE_BUILD)/bin/brimsel $(PROFILE_BUILD)/data
endif

build: profile
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(PROFILE_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: profile
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(PROFILE_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target brimsel
	scripts/demo

test: CMAKE_FLAGS += -DBRIMSEL_WERROR=ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

asan:
	$(MAKE) test BUILD=build-asan PROFILE=no CMAKE_FLAGS="-DBRIMSEL_SANITIZE=ON"

clean:
	rm -rf build build-profile build-asan
