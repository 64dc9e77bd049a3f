#!/usr/bin/env bash
# Installs every Debian package the build, the run and the tests need.
# Idempotent and quiet when everything is already present.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config ccache make
  libsystemc-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pexpect python3-yaml jq valgrind zlib1g-dev
  clang lld inetutils-telnet socat nlohmann-json3-dev gdb-multiarch
  python3-websockets python3-pil curl libssl-dev libxml2-utils pciutils
  tshark iproute2 busybox dnsmasq-base bind9-dnsutils
  qemu-utils mtools dosfstools e2fsprogs hdparm stress-ng
  libsdl2-2.0-0 xvfb xauth xdotool imagemagick
  libegl1 libegl-mesa0 libgles2 libgl1-mesa-dri libglapi-mesa libgbm1 libegl-dev libgles-dev
  libvulkan-dev mesa-utils mesa-vulkan-drivers vulkan-tools glslang-tools spirv-tools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
