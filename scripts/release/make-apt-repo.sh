#!/usr/bin/env bash
# Writes (or extends) the signed apt repository that installed packages follow for updates. The
# published path <out> is a symbolic link to one complete tree in <out>.trees/:
#   <out> -> <out>.trees/<n>                               the tree published now
#   <tree>/pool/main/b/brindlewood-console/*.deb           every package published so far
#   <tree>/dists/stable/main/binary-amd64/Packages{,.gz,.xz} the index of the pool
#   <tree>/dists/stable/Release, InRelease, Release.gpg    the signed release file
#   <tree>/brindlewood-console-archive-keyring.pgp         the public key, binary, as packages carry it
#
# Usage:
#   scripts/release/make-apt-repo.sh --out dist/apt --signing-key archive-secret.asc \
#     [--passphrase-file FILE] build/brindlewood-console_0.1.6_amd64.deb [more packages]
#
# The signing key is an OpenPGP secret key file (armored or binary); it is read into a temporary
# keyring that is removed afterwards; an existing repository must be signed by the same key.
# Every file in the pool must be the one the index signed last time lists, or one of the packages
# given; a version is published once. Each run writes a new tree and swaps the link in one rename.
# Serve <out> (the web server following the link). See docs/updates.md.
set -euo pipefail

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "make-apt-repo: $*" >&2; exit 1; }

out="" signing_key="" passphrase_file=""
packages=()
while (($#)); do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --signing-key) signing_key=$2; shift 2 ;;
    --passphrase-file) passphrase_file=$2; shift 2 ;;
    -*) usage ;;
    *) packages+=("$1"); shift ;;
  esac
done
[[ -n $out && -n $signing_key && ${#packages[@]} -gt 0 ]] || usage
[[ -f $signing_key ]] || fail "no signing key at $signing_key"
[[ -z $passphrase_file || -f $passphrase_file ]] || fail "no passphrase file at $passphrase_file"
command -v apt-ftparchive >/dev/null || fail "apt-ftparchive is missing (Debian package apt-utils)"
command -v gpg >/dev/null || fail "gpg is missing (Debian package gnupg)"
command -v gpgv >/dev/null || fail "gpgv is missing (Debian package gpgv)"

suite=stable component=main arch=amd64
pool_dir="pool/$component/b/brindlewood-console"
index_path="dists/$suite/$component/binary-$arch/Packages"
keyring_name="brindlewood-console-archive-keyring.pgp"
out=${out%/}
out_parent=$(dirname "$out")
trees_name="$(basename "$out").trees"
trees="$out_parent/$trees_name"

# The tree published now: the folder <out> links to, or <out> itself while it is a plain folder
# (the layout before the link), or none yet.
current_tree=""
if [[ -L $out ]]; then
  current_tree=$(readlink "$out")
  [[ $current_tree == /* ]] || current_tree="$out_parent/$current_tree"
  [[ -d $current_tree ]] || fail "$out links to $(readlink "$out"), which is not a folder"
elif [[ -d $out ]]; then
  current_tree=$out
elif [[ -e $out ]]; then
  fail "$out is not a folder or a link to one"
fi
[[ ! -e $trees || (-d $trees && ! -L $trees) ]] || fail "$trees is not a folder"

# Nothing that is published changes until the new tree is complete and signed: it is built in a
# staging folder in <out>.trees/ (the same file system, so that publishing it is a rename), and a
# refusal or failure anywhere before the swap leaves the published tree exactly as it was.
GNUPGHOME=$(mktemp -d)
export GNUPGHOME
staging="" unpublished_tree="" link_tmp="" created_trees=""
cleanup() {
  gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$GNUPGHOME"
  [[ -z $staging ]] || rm -rf "$staging"
  [[ -z $unpublished_tree ]] || rm -rf "$unpublished_tree"
  [[ -z $link_tmp ]] || rm -f "$link_tmp"
  # Only when empty: the folder was made by this run, which published nothing.
  [[ -z $created_trees ]] || rmdir "$trees" 2>/dev/null || true
}
trap cleanup EXIT

# Debian's own file name for a package: <package>_<version>_<arch>.deb, the version without its
# epoch.
pool_name() {
  local version
  version=$(dpkg-deb -f "$1" Version)
  echo "brindlewood-console_${version#*:}_$arch.deb"
}

# A package file that this repository may hold: a brindlewood-console package for $arch.
check_package() {
  local deb=$1 name deb_arch
  name=$(dpkg-deb -f "$deb" Package 2>/dev/null) || fail "$deb is not a Debian package"
  [[ $name == brindlewood-console ]] || fail "$deb is the package $name, not brindlewood-console"
  deb_arch=$(dpkg-deb -f "$deb" Architecture)
  [[ $deb_arch == "$arch" ]] || fail "$deb is built for $deb_arch, not $arch"
}

# "<size> <sha256>" of a file, as an index lists it.
file_entry() {
  local sum
  sum=$(sha256sum "$1")
  echo "$(stat -c %s "$1") ${sum%% *}"
}

# "<path> <size> <sha256>" for every package in a Packages file.
index_entries() {
  awk -v RS= -F '\n' '{
    file = size = sha256 = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^Filename: /) file = substr($i, 11)
      else if ($i ~ /^Size: /) size = substr($i, 7)
      else if ($i ~ /^SHA256: /) sha256 = substr($i, 9)
    }
    print file, size, sha256
  }' "$1"
}

# The packages the index signed last time lists: pool path -> "<size> <sha256>". The signature is
# checked against the signing key, and the Packages file against the signed Release; only then
# are the entries read (from what gpgv verified, not from the file around it).
declare -A signed=()
read_signed_index() {
  local tree=$1 release=$1/dists/$suite/InRelease verified=$GNUPGHOME/Release.verified
  local status listed file size sha256
  [[ -f $release && ! -L $release ]] ||
    fail "$out holds no signed index (dists/$suite/InRelease): only a repository that this script signed can be extended"
  "${gpg[@]}" --export "$fingerprint" >"$GNUPGHOME/repository-key.gpg"
  if ! status=$(gpgv --keyring "$GNUPGHOME/repository-key.gpg" --status-fd 1 --output "$verified" "$release" \
    2>"$GNUPGHOME/gpgv.log") || ! grep -q "^\[GNUPG:\] VALIDSIG .* $fingerprint\$" <<<"$status"; then
    fail "the index signed last time, dists/$suite/InRelease in $out, does not verify with the key in $signing_key: $(tr '\n' ' ' <"$GNUPGHOME/gpgv.log")"
  fi
  listed=$(awk -v path="$component/binary-$arch/Packages" \
    '/^[^ ]/ { section = $0 } section == "SHA256:" && $3 == path { print $2, $1 }' "$verified")
  [[ -n $listed ]] || fail "the signed dists/$suite/InRelease in $out lists no $component/binary-$arch/Packages"
  [[ -f $tree/$index_path && ! -L $tree/$index_path && $(file_entry "$tree/$index_path") == "$listed" ]] ||
    fail "$index_path in $out is not the index that dists/$suite/InRelease signs"
  while read -r file size sha256; do
    [[ $file == "$pool_dir"/* && ${file#"$pool_dir"/} != */* && -n $size && -n $sha256 ]] ||
      fail "the signed $index_path in $out lists a package this script does not write: $file"
    signed[$file]="$size $sha256"
  done < <(index_entries "$tree/$index_path")
}

# The pool holds what this script published and what it publishes now, nothing else: its folders,
# the files that the index signed last time lists, with that size and SHA256, and the packages
# given. Anything else would be listed and signed as if we had published it.
check_pool() {
  local tree=$1 entry relative name actual
  if [[ -e $tree/pool || -L $tree/pool ]]; then
    while IFS= read -r -d '' entry; do
      relative=${entry#"$tree"/}
      if [[ -d $entry && ! -L $entry ]]; then
        case $relative in
          pool | "pool/$component" | "pool/$component/b" | "$pool_dir") continue ;;
        esac
      elif [[ -f $entry && ! -L $entry ]]; then
        actual=$(file_entry "$entry")
        if [[ -n ${signed[$relative]:-} ]]; then
          [[ $actual == "${signed[$relative]}" ]] ||
            fail "the pool's $relative is not the package published under that name ($(describe_entry "$actual"); the index signed last time lists $(describe_entry "${signed[$relative]}")); restore the published file and run again"
          continue
        fi
        name=${relative#"$pool_dir"/}
        [[ $relative == "$pool_dir/$name" && ${input_entries[$name]:-} == "$actual" ]] ||
          fail "the pool holds $relative, which the index signed last time does not list and which is not a package given now; remove it and run again"
        continue
      fi
      fail "the pool holds $relative, which is not a package this repository publishes; remove it (or start from the published copy) and run again"
    done < <(find -P "$tree/pool" -print0)
  fi
  for relative in "${!signed[@]}"; do
    [[ -f $tree/$relative || -n ${input_entries[${relative#"$pool_dir"/}]:-} ]] ||
      fail "the pool lacks $relative, which the index signed last time lists; restore it (or give it again) and run again"
  done
}

describe_entry() { echo "${1%% *} bytes, SHA256 ${1#* }"; }

# Check every input, the published index and the pool before anything is written.
declare -A inputs=()  # pool file name -> input package
for deb in "${packages[@]}"; do
  [[ -f $deb ]] || fail "no package at $deb"
  check_package "$deb"
  name=$(pool_name "$deb")
  if [[ -n ${inputs[$name]:-} ]]; then
    cmp -s "${inputs[$name]}" "$deb" ||
      fail "${inputs[$name]} and $deb are different packages of the same version; give one of them"
    continue
  fi
  inputs[$name]=$deb
done

gpg=(gpg --batch --quiet --no-tty)
[[ -z $passphrase_file ]] || gpg+=(--pinentry-mode loopback --passphrase-file "$passphrase_file")
"${gpg[@]}" --import "$signing_key" || fail "$signing_key holds no OpenPGP key that gpg can read"
fingerprint=$("${gpg[@]}" --list-secret-keys --with-colons | awk -F: '$1 == "fpr" { print $10; exit }')
[[ -n $fingerprint ]] || fail "$signing_key holds no secret key"
# Installed packages trust the key they carry: another key would cut every one of them off.
if [[ -n $current_tree && -f $current_tree/$keyring_name ]]; then
  published=$("${gpg[@]}" --with-colons --show-keys "$current_tree/$keyring_name" | awk -F: '$1 == "fpr" { print $10; exit }')
  [[ $published == "$fingerprint" ]] ||
    fail "the repository is signed by $published, not by the key in $signing_key"
fi
# Only the very first run, into nothing or an empty folder, has no index signed before.
if [[ -n $current_tree && -n $(ls -A "$current_tree") ]]; then
  read_signed_index "$current_tree"
fi
declare -A input_entries=()  # pool file name -> "<size> <sha256>"
for name in "${!inputs[@]}"; do
  input_entries[$name]=$(file_entry "${inputs[$name]}")
  # A version is published once: given again, it must be the package published.
  [[ -z ${signed[$pool_dir/$name]:-} || ${signed[$pool_dir/$name]} == "${input_entries[$name]}" ]] ||
    fail "the repository already holds a different $name; publish a new version instead"
done
[[ -z $current_tree ]] || check_pool "$current_tree"

# The passphrase is first needed here, not after the index has been rebuilt.
echo probe >"$GNUPGHOME/probe"
"${gpg[@]}" --local-user "$fingerprint" --detach-sign --output "$GNUPGHOME/probe.sig" "$GNUPGHOME/probe" ||
  fail "cannot sign with the key in $signing_key: wrong or missing passphrase (--passphrase-file)?"

if [[ ! -d $trees ]]; then
  mkdir -p "$trees"
  created_trees=yes
fi
staging=$(mktemp -d "$trees/.staging.XXXXXX")

# The pool as it will be: the published packages (linked, not copied) and the new ones.
declare -A expected=()  # pool path -> "<size> <sha256>" that the new index must list
mkdir -p "$staging/$pool_dir"
for relative in "${!signed[@]}"; do
  expected[$relative]=${signed[$relative]}
  [[ -f $current_tree/$relative ]] || continue # given again, copied below
  ln "$current_tree/$relative" "$staging/$relative" 2>/dev/null || cp -p "$current_tree/$relative" "$staging/$relative"
done
for name in "${!inputs[@]}"; do
  expected[$pool_dir/$name]=${input_entries[$name]}
  [[ -e $staging/$pool_dir/$name ]] && continue
  cp "${inputs[$name]}" "$staging/$pool_dir/$name"
  chmod 0644 "$staging/$pool_dir/$name"
done

dist="$staging/dists/$suite"
binary_dir="$dist/$component/binary-$arch"
mkdir -p "$binary_dir"
(cd "$staging" && apt-ftparchive --arch "$arch" packages "pool/$component") >"$binary_dir/Packages"
# What is signed is this index: it must list exactly the packages checked above.
listed_differently=$(diff <(index_entries "$binary_dir/Packages" | sort) \
  <(for relative in "${!expected[@]}"; do echo "$relative ${expected[$relative]}"; done | sort)) ||
  fail "the new index does not list the packages as they were checked (did the pool change meanwhile?):
$listed_differently"
gzip -9 -n -c "$binary_dir/Packages" >"$binary_dir/Packages.gz"
xz -c "$binary_dir/Packages" >"$binary_dir/Packages.xz"
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin="Brindlewood Console" \
  -o APT::FTPArchive::Release::Label="Brindlewood Console" \
  -o APT::FTPArchive::Release::Suite="$suite" \
  -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Architectures="$arch" \
  -o APT::FTPArchive::Release::Components="$component" \
  -o APT::FTPArchive::Release::Description="Brindlewood Console releases" \
  release "$dist" >"$staging/Release"
mv "$staging/Release" "$dist/Release"
"${gpg[@]}" --local-user "$fingerprint" --digest-algo SHA512 --clearsign \
  --output "$dist/InRelease" "$dist/Release" || fail "signing the release file failed"
"${gpg[@]}" --local-user "$fingerprint" --digest-algo SHA512 --armor --detach-sign \
  --output "$dist/Release.gpg" "$dist/Release" || fail "signing the release file failed"
"${gpg[@]}" --export-options export-minimal --export "$fingerprint" >"$staging/$keyring_name"
find "$staging" -type d -exec chmod 0755 {} +
find "$staging/dists" -type f -exec chmod 0644 {} +
chmod 0644 "$staging/$keyring_name"

# Signed and complete: publish it. The tree takes the next number, and a new link to it replaces
# <out> in one rename, so a client reads either the old tree or the new one, never a mix.
serial=1
for entry in "$trees"/*; do
  entry=${entry##*/}
  if [[ $entry =~ ^[0-9]+$ ]] && ((10#$entry >= serial)); then
    serial=$((10#$entry + 1))
  fi
done
mv -T "$staging" "$trees/$serial"
unpublished_tree=$trees/$serial staging=""
link_tmp=$trees/.link.$serial
ln -s "$trees_name/$serial" "$link_tmp"
if [[ -d $out && ! -L $out ]]; then
  # Once, for a plain folder of the earlier layout: it makes way for the link, the one time the
  # published path is missing (between two renames).
  mv -T "$out" "$trees/.replaced.$serial"
  if ! mv -T "$link_tmp" "$out"; then
    mv -T "$trees/.replaced.$serial" "$out"
    fail "cannot replace $out by a link to the new tree; the published repository is unchanged"
  fi
  current_tree=$trees/.replaced.$serial
else
  mv -T "$link_tmp" "$out" || fail "cannot replace the link $out; the published repository is unchanged"
fi
link_tmp="" unpublished_tree="" created_trees=""
# The replaced tree, when it is one this script made; its packages live on as links in the new one.
if [[ $current_tree == "$trees"/* ]]; then
  rm -rf "$current_tree" || echo "make-apt-repo: could not remove the replaced tree $current_tree" >&2
fi

packages_listed=$(grep -c '^Package:' "$out/$index_path")
echo "Wrote the repository in $out -> $trees_name/$serial ($packages_listed packages), signed by $fingerprint"
