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
FUZZ_TARGETS := parse compile numbers strformat fat binary kbc friendly raw

.PHONY: all deps host firmware asan test run clean $(addprefix fuzz-,$(FUZZ_TARGETS))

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

# `make run` builds only what it boots (the simulator and the image, or the native port, with the
# generators they need), quietly: the build's output goes to $(RUN_LOG) and is shown only when the
# build fails, so the terminal shows nothing but the board.
RUN_LOG := $(BUILD)/run-build.log
configure_host = { test -f $(HOST_DIR)/build.ninja || cmake -S . -B $(HOST_DIR) $(GEN) -DKESTREL_OUT=$(OUT); }
configure_fw = { test -f $(FW_DIR)/build.ninja || cmake -S . -B $(FW_DIR) $(GEN) -DKESTREL_FIRMWARE=ON \
    -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/arm-none-eabi.cmake) -DKESTREL_OUT=$(OUT) -DKESTREL_TOOLS=$(OUT)/tools; }
quiet_build = { $(1); } >$(RUN_LOG) 2>&1 || { cat $(RUN_LOG); echo "make run: the build failed (log in $(RUN_LOG))" >&2; exit 1; }

ifeq ($(NATIVE),1)
run: deps
	@mkdir -p $(BUILD)
	@$(call quiet_build,$(configure_host) && cmake --build $(HOST_DIR) -j $(JOBS) --target kestrel-native)
	@$(BUILD)/kestrel-native --flash $(FLASH) --on-reset restart
else
run: deps
	@mkdir -p $(BUILD)
	@$(call quiet_build,$(configure_host) && \
	    cmake --build $(HOST_DIR) -j $(JOBS) --target kestrel-sim gen_messages gen_qstr && \
	    $(configure_fw) && cmake --build $(FW_DIR) -j $(JOBS) --target kestrel)
	@$(BUILD)/kestrel-sim --flash $(FLASH) --on-reset restart $(BUILD)/kestrel.elf
endif

# make fuzz-NAME builds the fuzz target fuzz/NAME_fuzz.cpp with clang and feeds it generated
# inputs for FUZZ_TIME seconds (default 300), starting from its seed corpus in fuzz/corpus/;
# new inputs collect in fuzz/corpus-run/NAME and crashes in $(FUZZ_DIR)/artifacts.
#   fuzz-parse      the lexer and parser
#   fuzz-compile    the compiler: parsed inputs are compiled, starting from the parser's corpus
#   fuzz-numbers    number text and big-integer arithmetic
#   fuzz-strformat  str.format, % formatting and the parsing str methods
#   fuzz-fat        the FAT engine on mutated volume images (inputs up to 8 KiB: the start of
#                   a small volume)
#   fuzz-binary     struct formats, packing and unpacking, and the buffer types
#   fuzz-kbc        the .kbc loader, seeded with files kbc-cross writes from the Python corpus
#                   and the parser's corpus (into $(FUZZ_DIR)/seed-kbc)
#   fuzz-friendly   console bytes at the friendly prompt: the line editor, paste mode, typed code
#   fuzz-raw        bytes sent to the raw prompt: blocks and the raw-paste transfer
fuzz_seed = $(if $(filter compile,$(1)),fuzz/corpus/parse,$(if $(filter kbc,$(1)),$(FUZZ_DIR)/seed-kbc,fuzz/corpus/$(1)))
fuzz_max_len = $(if $(filter fat,$(1)),8192,4096)

# Seeds for fuzz-kbc: every program of the corpora that compiles, as kbc-cross writes it.
.PHONY: kbc-seeds
kbc-seeds: $(HOST_DIR)/build.ninja
	cmake --build $(HOST_DIR) -j $(JOBS) --target kbc-cross
	@mkdir -p $(FUZZ_DIR)/seed-kbc
	@for f in fuzz/corpus/parse/*.py tests/py/*/*.py; do \
	    $(BUILD)/kbc-cross -o $(FUZZ_DIR)/seed-kbc/$$(echo $$f | tr / _ | sed 's/\.py$$//').kbc $$f \
	        2>/dev/null || true; \
	done
fuzz-kbc: kbc-seeds

$(addprefix fuzz-,$(FUZZ_TARGETS)): fuzz-%:
	@bash tools/setup-deps.sh clang libclang-rt-14-dev
	@test -f $(FUZZ_DIR)/build.ninja || CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GEN) \
	    -DKESTREL_FUZZ=ON -DKESTREL_OUT=$(OUT)/fuzz
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $*_fuzz
	mkdir -p fuzz/corpus-run/$* $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/$*_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=$(call fuzz_max_len,$*) -artifact_prefix=$(FUZZ_DIR)/artifacts/ fuzz/corpus-run/$* \
	    $(call fuzz_seed,$*)

clean:
	rm -rf $(BUILD)
