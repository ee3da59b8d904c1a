#!/bin/bash
# Installs the Debian packages the build needs when any is missing: with apt-get as root, through
# sudo otherwise, and says what to install when neither is possible. Quick when all are present.
# Arguments name further packages to check.
set -u
packages=(
    gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
    libunicorn-dev g++ g++-multilib lib32asan8 lib32ubsan1
    cmake ninja-build googletest python3 git dosfstools mtools
)
packages+=("$@") # extra packages a make target needs (the fuzzer's clang)
missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    apt=(sudo env DEBIAN_FRONTEND=noninteractive apt-get)
elif command -v sudo >/dev/null && [[ -t 0 ]]; then
    apt=(sudo env DEBIAN_FRONTEND=noninteractive apt-get)
else
    apt=()
fi
if [[ ${#apt[@]} -gt 0 ]] && "${apt[@]}" update -q && "${apt[@]}" install -y -q "${missing[@]}"; then
    exit 0
fi
echo >&2 "Could not install the build's packages. Please install them, for example with:"
echo >&2 "    sudo apt-get install ${missing[*]}"
exit 1
