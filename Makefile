BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test run bench clean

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

run: build
	$(BUILD_DIR)/bin/orvanta

bench: build
	@for b in $(BUILD_DIR)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR)
