#!/usr/bin/env bash
# The size of the Debian package and of the runtime it carries, for one package or two side by side.
#   bench/package-size/run.sh PACKAGE.deb [BEFORE.deb]
# Prints, per package: the installed size (Installed-Size, KiB, as apt reports it), the .deb's own
# size, and bwc-node's size inside it with its share of the installed files.
set -euo pipefail

report() {
  local deb=$1 installed_kib file_bytes node_bytes all_bytes
  installed_kib=$(dpkg-deb -f "$deb" Installed-Size)
  file_bytes=$(stat -c %s "$deb")
  read -r node_bytes all_bytes < <(dpkg-deb -c "$deb" |
    awk '{ all += $3 } $NF ~ /\/bwc-node$/ { node = $3 } END { print node + 0, all + 0 }')
  awk -v name="$(basename "$deb")" -v kib="$installed_kib" -v file="$file_bytes" \
      -v node="$node_bytes" -v all="$all_bytes" 'BEGIN {
    printf "%-44s installed %7.1f MiB  .deb %6.1f MiB  bwc-node %6.1f MiB (%.1f %% of the files)\n",
           name, kib / 1024, file / 1048576, node / 1048576, 100 * node / all }'
}

[ $# -ge 1 ] || { sed -n 2,5p "$0"; exit 2; }
for deb in "$@"; do report "$deb"; done
