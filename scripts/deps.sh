#!/usr/bin/env bash
# Installs what Sonabrix needs to build and test, skipping what is present.
# With --run it also installs what only the running program uses (the CHM
# viewer for the help file): the tests do not need it.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  qt6-base-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libavcodec-extra ffmpeg
  googletest libgtest-dev
  qt6-multimedia-dev qt6-svg-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  fp-utils librsvg2-bin libchm-bin xdg-utils
  dpkg-dev fakeroot lintian appstream desktop-file-utils man-db
  slurm-wlm munge parallel jq iproute2
  sway qt6-wayland python3
)
if [ "${1:-}" = --run ]; then
  packages+=(xchm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  options=(-y -qq --no-install-recommends)
  # A throw-away CI machine need not wait for every unpacked file to reach
  # the disk; a person's machine keeps dpkg's safe writes.
  [ "${CI:-}" = true ] && options+=(-o Dpkg::Options::=--force-unsafe-io)
  apt-get update -qq
  apt-get install "${options[@]}" "${missing[@]}" >/dev/null
fi
