#!/usr/bin/env bash
# Installs, non-interactively, every Debian package that the build and the tests need.
# Does nothing when all of them are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libcurl4-openssl-dev libssl-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  gzip pngcheck netpbm libjpeg-turbo-progs curl libvips-tools
  mate-backgrounds poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
