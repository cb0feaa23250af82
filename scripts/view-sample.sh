#!/usr/bin/env bash
# The main job: the viewer control shows a photograph of the backgrounds package, cut into a
# tiled pyramid inside a container file, and saves what its window shows as a PNG.
#
#   bash scripts/view-sample.sh [OUTPUT.png] [krb view options...]
#
# Installs what is missing, builds a Release tree, makes the sample pyramid on first use in the
# cache folder (${XDG_CACHE_HOME:-~/.cache}/krb), runs `krb view` on it and prints the PNG's path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_ROOT:-build}/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target krb krb_sample_pyramid

cache="${XDG_CACHE_HOME:-$HOME/.cache}/krb"
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
name=Elephants
# The stamp marks a pyramid made with every file an image carries (its ".IMF" included); an
# older one is made again.
stamp="$cache/$name/.sample-2"
if [[ ! -f "$cache/$name/$name.VRK" || ! -f "$stamp" ]]; then
  mkdir -p "$cache"
  echo "view-sample: making the sample pyramid in $cache/$name (once)" >&2
  "$build/tools/krb_sample_pyramid" "$photo" "$cache" "$name"
  touch "$stamp"
fi

out="${1:-$cache/$name-view.png}"
[[ $# -gt 0 ]] && shift
"$build/tools/krb" view "$cache/$name|" -o "$out" --size 1024x768 "$@"
echo "$out"
