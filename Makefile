# Thin driver over CMake. `make` builds everything, `make test` builds and runs every test,
# `make run` boots the board on this terminal. Missing Debian packages are installed first.
#   make SANITIZE=1 test   host programs and tests with AddressSanitizer and UBSan (build/asan)
#   make run FLASH=path    keep the board's flash in another image file (default ./flash.img)
#   make run NATIVE=1      boot the native port instead of the simulated board
BUILD    := build
JOBS     ?= 8
FLASH    ?= flash.img
SANITIZE ?=
OUT      := $(abspath $(BUILD))
HOST_DIR := $(BUILD)/host
FW_DIR   := $(BUILD)/fw
GEN      := -G Ninja

ifeq ($(SANITIZE),1)
TEST_DIR := $(BUILD)/asan
TEST_ARGS := -DKESTREL_SANITIZE=ON -DKESTREL_OUT=$(OUT)/asan -DKESTREL_FIRMWARE_OUT=$(OUT)
else
TEST_DIR := $(HOST_DIR)
endif

FUZZ_TIME ?= 300
FUZZ_DIR  := $(BUILD)/fuzz

.PHONY: all deps host firmware asan test run clean fuzz-parse fuzz-compile fuzz-numbers fuzz-strformat

all: firmware

deps:
	@bash tools/setup-deps.sh

$(HOST_DIR)/build.ninja: | deps
	cmake -S . -B $(HOST_DIR) $(GEN) -DKESTREL_OUT=$(OUT)

$(FW_DIR)/build.ninja: | deps
	cmake -S . -B $(FW_DIR) $(GEN) -DKESTREL_FIRMWARE=ON \
	    -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/arm-none-eabi.cmake) \
	    -DKESTREL_OUT=$(OUT) -DKESTREL_TOOLS=$(OUT)/tools

host: deps $(HOST_DIR)/build.ninja
	cmake --build $(HOST_DIR) -j $(JOBS)

# The firmware needs the generators, which the host configuration builds.
firmware: host $(FW_DIR)/build.ninja
	cmake --build $(FW_DIR) -j $(JOBS)

asan: firmware
	@test -f $(BUILD)/asan/build.ninja || cmake -S . -B $(BUILD)/asan $(GEN) \
	    -DKESTREL_SANITIZE=ON -DKESTREL_OUT=$(OUT)/asan -DKESTREL_FIRMWARE_OUT=$(OUT)
	cmake --build $(BUILD)/asan -j $(JOBS)

ifeq ($(SANITIZE),1)
test: asan
else
test: firmware
endif
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

ifeq ($(NATIVE),1)
run: host
	$(BUILD)/kestrel-native --flash $(FLASH)
else
run: firmware
	$(BUILD)/kestrel-sim --flash $(FLASH) $(BUILD)/kestrel.elf
endif

# Feeds generated inputs to the lexer and parser for FUZZ_TIME seconds (default 300), starting
# from the seed corpus in fuzz/corpus/parse; new inputs collect in fuzz/corpus-run/parse and
# crashes in $(FUZZ_DIR)/artifacts.
fuzz-parse:
	@bash tools/setup-deps.sh clang libclang-rt-14-dev
	@test -f $(FUZZ_DIR)/build.ninja || CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GEN) \
	    -DKESTREL_FUZZ=ON -DKESTREL_OUT=$(OUT)/fuzz
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target parse_fuzz
	mkdir -p fuzz/corpus-run/parse $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/parse_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=4096 -artifact_prefix=$(FUZZ_DIR)/artifacts/ fuzz/corpus-run/parse fuzz/corpus/parse

# The same for the compiler: parsed inputs are compiled, starting from the parser's corpus.
fuzz-compile:
	@bash tools/setup-deps.sh clang libclang-rt-14-dev
	@test -f $(FUZZ_DIR)/build.ninja || CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GEN) \
	    -DKESTREL_FUZZ=ON -DKESTREL_OUT=$(OUT)/fuzz
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target compile_fuzz
	mkdir -p fuzz/corpus-run/compile $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/compile_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=4096 -artifact_prefix=$(FUZZ_DIR)/artifacts/ fuzz/corpus-run/compile fuzz/corpus/parse

# The same for number text and big-integer arithmetic, starting from fuzz/corpus/numbers.
fuzz-numbers:
	@bash tools/setup-deps.sh clang libclang-rt-14-dev
	@test -f $(FUZZ_DIR)/build.ninja || CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GEN) \
	    -DKESTREL_FUZZ=ON -DKESTREL_OUT=$(OUT)/fuzz
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target numbers_fuzz
	mkdir -p fuzz/corpus-run/numbers $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/numbers_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=4096 -artifact_prefix=$(FUZZ_DIR)/artifacts/ fuzz/corpus-run/numbers fuzz/corpus/numbers

# The same for str.format, % formatting and the parsing str methods, from fuzz/corpus/strformat.
fuzz-strformat:
	@bash tools/setup-deps.sh clang libclang-rt-14-dev
	@test -f $(FUZZ_DIR)/build.ninja || CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GEN) \
	    -DKESTREL_FUZZ=ON -DKESTREL_OUT=$(OUT)/fuzz
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target strformat_fuzz
	mkdir -p fuzz/corpus-run/strformat $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/strformat_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=4096 -artifact_prefix=$(FUZZ_DIR)/artifacts/ fuzz/corpus-run/strformat \
	    fuzz/corpus/strformat

clean:
	rm -rf $(BUILD)
