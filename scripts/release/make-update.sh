#!/usr/bin/env bash
# Builds a signed update from a built application bundle:
#   <out>/<archive>.tar.gz          the bundle folder as a gzip-compressed tar
#   <out>/<archive>.tar.gz.minisig  its minisign signature; the trusted comment names the version
#   <out>/latest.json               the release manifest the application fetches
#
# Usage:
#   scripts/release/make-update.sh --bundle "build/Brindlewood Console.app" --version 0.1.6 \
#     --secret-key release.key --base-url https://updates.example.com/f/BrindlewoodConsole/releases \
#     --out dist/update [--target linux-x86_64] [--notes-file notes.txt] [--legacy-signature]
#
# The archive is published at <base-url>/<archive name>; latest.json goes to the update server's
# manifest address. An existing <out>/latest.json for the same version keeps its other platforms,
# so one manifest can carry every target. See docs/updates.md.
set -euo pipefail

usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

bundle="" version="" secret_key="" base_url="" out="" target="linux-x86_64" notes_file=""
legacy=()
while (($#)); do
  case "$1" in
    --bundle) bundle=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --secret-key) secret_key=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --notes-file) notes_file=$2; shift 2 ;;
    --legacy-signature) legacy=(-l); shift ;;
    *) usage ;;
  esac
done
[[ -n $bundle && -n $version && -n $secret_key && -n $base_url && -n $out ]] || usage

fail() { echo "make-update: $*" >&2; exit 1; }
[[ $base_url == https://* ]] || fail "the base URL must use https: $base_url"
[[ -d $bundle ]] || fail "no bundle folder at $bundle"
bundle=$(cd "$bundle" && pwd)
executable="$bundle/Contents/MacOS/brindlewood-console"
[[ -x $executable ]] || fail "the bundle has no executable at Contents/MacOS/brindlewood-console"

# The bundle must really be the version being published: the signature will vouch for it.
reported=$("$executable" --version) || fail "the bundle's executable could not report its version"
[[ $reported == "Brindlewood Console $version" ]] ||
  fail "the bundle reports \"$reported\", not version $version"

mkdir -p "$out"
name="Brindlewood-Console_${version}_${target}.app.tar.gz"
archive="$out/$name"
tar -C "$(dirname "$bundle")" --owner=0 --group=0 --numeric-owner --format=pax \
  -czf "$archive" "$(basename "$bundle")"

minisign -S "${legacy[@]}" -s "$secret_key" -m "$archive" -x "$archive.minisig" \
  -t "timestamp:$(date +%s)"$'\t'"file:$name"$'\t'"version:$version"

notes=""
[[ -z $notes_file ]] || notes=$(cat "$notes_file")
BWC_MANIFEST="$out/latest.json" BWC_VERSION="$version" BWC_NOTES="$notes" BWC_TARGET="$target" \
BWC_URL="$base_url/$name" BWC_SIGNATURE="$(base64 -w0 "$archive.minisig")" node -e '
  const fs = require("fs");
  const e = process.env;
  let manifest = {};
  try { manifest = JSON.parse(fs.readFileSync(e.BWC_MANIFEST, "utf8")); } catch {}
  if (manifest.version !== e.BWC_VERSION) manifest = { platforms: {} };
  manifest.version = e.BWC_VERSION;
  manifest.notes = e.BWC_NOTES;
  manifest.pub_date = new Date().toISOString().replace(/\.\d+Z$/, "Z");
  manifest.platforms = manifest.platforms || {};
  manifest.platforms[e.BWC_TARGET] = { url: e.BWC_URL, signature: e.BWC_SIGNATURE };
  fs.writeFileSync(e.BWC_MANIFEST, JSON.stringify(manifest, null, 2) + "\n");
'
echo "Wrote $archive, its signature and $out/latest.json"
