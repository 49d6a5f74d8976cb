# make run    set up, build both deliverables (Release) and start the standalone app
# make test   set up, build and run the whole test suite through CTest
# make bench  build and run the benchmarks
# make screenshots  build, then write pictures of the controls, panels and editor into screenshots/
# make install  build, then copy the VST3 bundle into ~/.vst3 and the standalone app into ~/.local/bin

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)
ARTEFACTS := $(BUILD_DIR)/plugin/Velmora_artefacts/Release
VST3_DIR ?= $(HOME)/.vst3
BIN_DIR ?= $(HOME)/.local/bin

.PHONY: setup configure build run test bench screenshots install clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(LAUNCHER)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(ARTEFACTS)/Standalone/Velmora

# Editor tests open windows, start the standalone app and screenshot the display:
# they run on a virtual display of their own, never on the desktop in DISPLAY. The
# display never resets between clients: a server that resets whenever its last client
# leaves drops a test that connects at that moment (it dies of SIGPIPE on its first write).
XVFB_ARGS := -screen 0 1280x1024x24 -noreset

test: build
	cd $(BUILD_DIR) && xvfb-run -a -s "$(XVFB_ARGS)" ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD_DIR)/bench/VelmoraBench

SCREENSHOT_DIR ?= $(CURDIR)/screenshots

# Pictures for people to look at, in every theme; the test suite checks the behaviour.
screenshots: build
	mkdir -p "$(SCREENSHOT_DIR)"
	VELMORA_SCREENSHOT_DIR="$(SCREENSHOT_DIR)" xvfb-run -a $(BUILD_DIR)/tests/VelmoraScreenshots

# The usual per-user places on Linux: VST3 hosts scan ~/.vst3.
install: build
	mkdir -p "$(VST3_DIR)" "$(BIN_DIR)"
	rm -rf "$(VST3_DIR)/Velmora.vst3"
	cp -R $(ARTEFACTS)/VST3/Velmora.vst3 "$(VST3_DIR)/"
	install -m 755 $(ARTEFACTS)/Standalone/Velmora "$(BIN_DIR)/Velmora"

clean:
	rm -rf $(BUILD_DIR)
