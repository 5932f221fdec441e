BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-asan run bench clean translations

all: build

deps:
	bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

# Source folders are globbed, and Qt's automoc does not notice a header added to a folder it
# has already scanned: when the set of headers changed, forget its stamps so it looks again.
build: deps configure
	@headers=$$(find . -path './build*' -prune -o -name '*.h' -print | sort | md5sum); \
	if [ "$$headers" != "$$(cat $(BUILD_DIR)/.header-list 2>/dev/null)" ]; then \
		find $(BUILD_DIR) -path '*_autogen/timestamp' -delete; \
		echo "$$headers" > $(BUILD_DIR)/.header-list; \
	fi
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite in a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, in
# its own build folder. Suppressions cover third-party libraries only; see the files.
ASAN_BUILD_DIR ?= build-asan
SANITIZER_DIR := $(CURDIR)/tests/sanitizers
test-asan: deps
	@test -f $(ASAN_BUILD_DIR)/build.ninja || cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja \
		-DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
		LSAN_OPTIONS=suppressions=$(SANITIZER_DIR)/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(SANITIZER_DIR)/ubsan.supp \
		ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

# Brings resources/translations/*.ts up to date with the texts in the code; fill in the new
# translations afterwards. The build itself never rewrites them.
translations: configure
	cmake --build $(BUILD_DIR) --target orv_lupdate

run: build
	$(BUILD_DIR)/bin/orvanta

bench: build
	@for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR)
