#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the server need.
# Packages already present are left alone, so a second run costs nothing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config ccache libboost-dev nlohmann-json3-dev nettle-dev
          libgtest-dev libgmock-dev libbenchmark-dev wrk curl slowhttptest
          clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
