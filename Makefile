# zev: make demo | make test (each installs what it needs first). BUILD_DIR lets several trees coexist.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
WIN_DIR := $(BUILD_DIR)/win32
WIN64_DIR := $(BUILD_DIR)/win64
NATIVE_DIR := $(BUILD_DIR)/native
CTEST_ARGS ?=

.PHONY: all setup build test demo bench fuzz clean

all: build

setup:
	@bash scripts/setup.sh

# The tests run in one Windows tree: build/win32 (the shipped stub itself) where this machine runs
# 32-bit programs under Wine, else build/win64; scripts/test_arch.sh decides and says why.
build: setup
	@cmake --no-warn-unused-cli -S . -B $(NATIVE_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(NATIVE_DIR) -j $(JOBS)
	@bash scripts/test_arch.sh $(BUILD_DIR)
	@tests32=$$([ "$$(cat $(BUILD_DIR)/test-arch)" = win32 ] && echo ON || echo OFF); \
	  cmake --no-warn-unused-cli -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DZEV_TESTS=$$tests32 -DZEV_NATIVE_DIR=$(abspath $(NATIVE_DIR)) -DZEV_STUB32=$(abspath $(WIN_DIR))/zevstub.exe >/dev/null
	@cmake --build $(WIN_DIR) -j $(JOBS)
	@if [ "$$(cat $(BUILD_DIR)/test-arch)" = win64 ]; then \
	  cmake --no-warn-unused-cli -S . -B $(WIN64_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
	    -DZEV_TESTS=ON -DZEV_NATIVE_DIR=$(abspath $(NATIVE_DIR)) -DZEV_STUB32=$(abspath $(WIN_DIR))/zevstub.exe >/dev/null && \
	  cmake --build $(WIN64_DIR) -j $(JOBS); fi
	@cp $(WIN_DIR)/zevstub.exe $(BUILD_DIR)/zevstub.exe
	@if [ -f $(NATIVE_DIR)/authoring/zevpack ]; then cp $(NATIVE_DIR)/authoring/zevpack $(BUILD_DIR)/zevpack; fi
	@if [ -f $(WIN_DIR)/authoring/zevpack.exe ]; then cp $(WIN_DIR)/authoring/zevpack.exe $(BUILD_DIR)/zevpack.exe; fi
	@echo "built $(BUILD_DIR)/zevstub.exe ($$(stat -c %s $(BUILD_DIR)/zevstub.exe) bytes)"

test: build
	@cd $(BUILD_DIR)/$$(cat $(BUILD_DIR)/test-arch) && \
	  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2 $(CTEST_ARGS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

bench: build
	@bash bench/run.sh $(BUILD_DIR)

fuzz: build
	@ZEV_FUZZ_ITERATIONS=$${ZEV_FUZZ_ITERATIONS:-200000} $(MAKE) --no-print-directory test CTEST_ARGS="-R fuzz"

clean:
	rm -rf $(BUILD_DIR)
