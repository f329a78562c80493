# make run    install what is missing, build the server, start a local MariaDB with demo data, start the server
# make test   install, build everything with warnings as errors, run every test against a throwaway MariaDB
#             (SANITIZE=1 for ASan+UBSan, without -Werror; WERROR=OFF to keep warnings warnings)
# make bench  benchmarks next to their reference points (BASELINE=REV|BUILD_DIR: the HTTP scenarios side by side)
# make fuzz   libFuzzer targets (clang), FUZZ_SECONDS each
# make cluster       3 Galera nodes, haproxy and server replicas in run/cluster (scripts/cluster.sh down run/cluster stops it);
#                    builds the server alone; CLUSTER_PORT_BASE: the first of its ports; HOSTS=3: three hosts as network namespaces
# make cluster-test  a throwaway cluster of three hosts through failure drills under load (the server alone built; HOSTS= : one namespace)
SANITIZE ?= 0
# -Werror only where asked: make test sets it (see below); every other build keeps warnings warnings.
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS := -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD := build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

# Recursive make runs inside CMake's build print no "Entering/Leaving directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: deps build server run test bench fuzz cluster cluster-test clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DWERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The server and what it links, without the tests, benchmarks and fuzzers.
server: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DWERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target server

# Builds the server alone, with one line per long step (the rest goes to $(BUILD)/make-run.log).
run:
	@exec env CMAKE_FLAGS="$(CMAKE_FLAGS) -DWERROR=$(WERROR)" JOBS="$(JOBS)" bash scripts/run.sh $(BUILD)

# The build it depends on then has warnings as errors (the sanitizer build's extra analysis stays
# advisory).
test: WERROR = $(if $(filter 1,$(SANITIZE)),OFF,ON)
test: build
	@bash scripts/test.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@bash scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

cluster: server
	@bash scripts/cluster.sh up run/cluster $(BUILD)
	@grep '^URL=' run/cluster/cluster.env

cluster-test: server
	@bash scripts/cluster-test.sh $(BUILD)

clean:
	rm -rf build build-sanitize build-fuzz
