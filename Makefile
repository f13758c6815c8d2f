# Set-up and everyday commands. Every target installs what it needs first.
BUILD ?= build/release
ASAN  ?= build/asan
VALGRIND ?= build/valgrind
JOBS  ?= $(shell nproc)

.PHONY: deps build demo test bench run install clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERILO_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# A full synchronisation against the built-in demo phone.
demo: build
	$(BUILD)/bin/merilo-cli demo

# The whole suite, built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the phone tests under valgrind.
test: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMERILO_SANITIZE=ON -DMERILO_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)
	# The phone read and write tests under valgrind need a build without sanitizers.
	cmake -S . -B $(VALGRIND) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMERILO_GUI=OFF -DMERILO_BENCH=OFF
	cmake --build $(VALGRIND) -j $(JOBS) --target test_phone
	cd $(VALGRIND) && ctest --output-on-failure -L valgrind

bench: build
	./scripts/run-benchmarks.sh $(BUILD)/bin

run: build
	$(BUILD)/bin/merilo

install: build
	cmake --install $(BUILD)

clean:
	rm -rf build
