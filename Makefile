# zev: make demo | make test (each installs what it needs first). BUILD_DIR lets several trees coexist.
# make stub | zevpack | unit: build one thing in the same trees, with no set-up (no apt, no root);
# they need the tools scripts/setup.sh installs and say which one is missing.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
WIN_DIR := $(BUILD_DIR)/win32
WIN64_DIR := $(BUILD_DIR)/win64
NATIVE_DIR := $(BUILD_DIR)/native
CTEST_ARGS ?=

.PHONY: all setup build test demo bench fuzz clean stub zevpack unit

all: build

setup:
	@bash scripts/setup.sh

# Configuring a tree: the native one, or a Windows one ($(1) folder, $(2) toolchain, $(3) whether
# it holds the tests).
configure_native = cmake --no-warn-unused-cli -S . -B $(NATIVE_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
configure_windows = cmake --no-warn-unused-cli -S . -B $(1) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$(2).cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DZEV_TESTS=$(3) -DZEV_NATIVE_DIR=$(abspath $(NATIVE_DIR)) \
  -DZEV_STUB32=$(abspath $(WIN_DIR))/zevstub.exe >/dev/null
# The tree the tests run in, and whether the i686 tree holds them.
test_tree = $(BUILD_DIR)/$$(cat $(BUILD_DIR)/test-arch)
tests32 = $$([ "$$(cat $(BUILD_DIR)/test-arch)" = win32 ] && echo ON || echo OFF)
# The light targets stop at once when a tool is missing, where a set-up would install it.
need = @for tool in $(1); do command -v $$tool >/dev/null || \
  { echo "$$tool is missing: make setup (as root) installs what building and testing need" >&2; exit 1; }; done

# The tests run in one Windows tree: build/win32 (the shipped stub itself) where this machine runs
# 32-bit programs under Wine, else build/win64; scripts/test_arch.sh decides and says why.
build: setup
	@$(configure_native)
	@cmake --build $(NATIVE_DIR) -j $(JOBS)
	@bash scripts/test_arch.sh $(BUILD_DIR)
	@$(call configure_windows,$(WIN_DIR),i686,$(tests32))
	@cmake --build $(WIN_DIR) -j $(JOBS)
	@if [ "$$(cat $(BUILD_DIR)/test-arch)" = win64 ]; then \
	  $(call configure_windows,$(WIN64_DIR),x86_64,ON) && cmake --build $(WIN64_DIR) -j $(JOBS); fi
	@cp $(WIN_DIR)/zevstub.exe $(BUILD_DIR)/zevstub.exe
	@if [ -f $(NATIVE_DIR)/authoring/zevpack ]; then cp $(NATIVE_DIR)/authoring/zevpack $(BUILD_DIR)/zevpack; fi
	@if [ -f $(WIN_DIR)/authoring/zevpack.exe ]; then cp $(WIN_DIR)/authoring/zevpack.exe $(BUILD_DIR)/zevpack.exe; fi
	@echo "built $(BUILD_DIR)/zevstub.exe ($$(stat -c %s $(BUILD_DIR)/zevstub.exe) bytes)"

# The shipped stub alone; a tree configured before keeps its settings.
stub:
	$(call need,cmake i686-w64-mingw32-g++ i686-w64-mingw32-windres)
	@if [ -f $(WIN_DIR)/CMakeCache.txt ]; then cmake -S . -B $(WIN_DIR) >/dev/null; \
	  else $(call configure_windows,$(WIN_DIR),i686,OFF); fi
	@cmake --build $(WIN_DIR) -j $(JOBS) --target zevstub
	@cp $(WIN_DIR)/zevstub.exe $(BUILD_DIR)/zevstub.exe
	@echo "built $(BUILD_DIR)/zevstub.exe ($$(stat -c %s $(BUILD_DIR)/zevstub.exe) bytes)"

# zevpack for Linux alone.
zevpack:
	$(call need,cmake g++)
	@$(configure_native)
	@cmake --build $(NATIVE_DIR) -j $(JOBS) --target zevpack
	@cp $(NATIVE_DIR)/authoring/zevpack $(BUILD_DIR)/zevpack
	@echo "built $(BUILD_DIR)/zevpack"

# The unit test programs alone, in the tree the tests run in; ctest there runs one of them (README).
unit:
	$(call need,cmake g++ i686-w64-mingw32-gcc x86_64-w64-mingw32-g++ wine)
	@[ -f $(BUILD_DIR)/test-arch ] || bash scripts/test_arch.sh $(BUILD_DIR)
	@if [ "$$(cat $(BUILD_DIR)/test-arch)" = win32 ]; then $(call configure_windows,$(WIN_DIR),i686,ON); \
	  else $(call configure_windows,$(WIN64_DIR),x86_64,ON); fi
	@cmake --build $(test_tree) -j $(JOBS) --target unit_tests
	@echo "built the unit tests in $(test_tree)"

test: build
	@cd $(BUILD_DIR)/$$(cat $(BUILD_DIR)/test-arch) && \
	  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j 2 $(CTEST_ARGS)

# The demo and the benchmarks install what only they use before the build's own set-up.
demo:
	@bash scripts/setup.sh demo
	@$(MAKE) --no-print-directory build
	@bash scripts/demo.sh $(BUILD_DIR)

bench:
	@bash scripts/setup.sh bench
	@$(MAKE) --no-print-directory build
	@bash bench/run.sh $(BUILD_DIR)

fuzz: build
	@ZEV_FUZZ_ITERATIONS=$${ZEV_FUZZ_ITERATIONS:-200000} $(MAKE) --no-print-directory test CTEST_ARGS="-R fuzz"

clean:
	rm -rf $(BUILD_DIR)
