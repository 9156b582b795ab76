#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing the server need.
# Packages already present are left alone, so a second run costs nothing.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config ccache esbuild libboost-dev nlohmann-json3-dev nettle-dev
          libjemalloc-dev
          libgtest-dev libgmock-dev libbenchmark-dev wrk curl slowhttptest
          clang libclang-rt-14-dev
          systemd dpkg-dev file)
# Installed without their recommendations (Prometheus would bring its node exporter along).
lean=(prometheus)
missing=()
missingLean=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for p in "${lean[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missingLean+=("$p")
done
if ((${#missing[@]} + ${#missingLean[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
  if ((${#missingLean[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missingLean[@]}"
  fi
fi
