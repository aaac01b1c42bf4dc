# Two entry points: `make demo` runs the example catchment, `make test` runs every test.
# `make fuzz` runs every reader fuzzer for FUZZ_SECONDS each (clang).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all demo test bench fuzz setup clean

all:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target tamselrun

setup:
	bash scripts/setup

# Idle threads sleep between the short parallel loops of the small example
# instead of spinning, which on a busy machine costs more than the loops.
demo: setup all
	cd examples && OMP_WAIT_POLICY=passive ../build/release/app/tamselrun luxembourg.cntrl
	python3 scripts/water_balance examples

test: setup
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTAMSEL_SANITIZE=ON -DTAMSEL_TESTS=ON
	cmake --build build/sanitize -j $(JOBS)
	cd build/sanitize && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTAMSEL_TESTS=OFF -DTAMSEL_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do $$b; done

fuzz:
	bash scripts/setup fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_FUZZ=ON -DTAMSEL_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS) --target control_file_fuzzer grid_file_fuzzer table_file_fuzzer fit_fuzzer table_block_fuzzer station_file_fuzzer soil_storage_fuzzer routing_storage_fuzzer
	bash fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf build
