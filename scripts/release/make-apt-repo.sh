#!/usr/bin/env bash
# Writes (or extends) the signed apt repository that installed packages follow for updates:
#   <out>/pool/main/b/brindlewood-console/*.deb           every package published so far
#   <out>/dists/stable/main/binary-amd64/Packages{,.gz,.xz} the index of the pool
#   <out>/dists/stable/Release, InRelease, Release.gpg    the signed release file
#   <out>/brindlewood-console-archive-keyring.pgp         the public key, binary, as packages carry it
#
# Usage:
#   scripts/release/make-apt-repo.sh --out dist/apt --signing-key archive-secret.asc \
#     [--passphrase-file FILE] build/brindlewood-console_0.1.6_amd64.deb [more packages]
#
# The signing key is an OpenPGP secret key file (armored or binary); it is read into a temporary
# keyring that is removed afterwards; an existing repository must be signed by the same key.
# Packages already in the pool stay there, so apt users can still reach older versions; a package
# whose file name is taken by different content is refused.
# Publish the whole <out> folder at the address the release build names in BWC_APT_REPOSITORY_URL.
# See docs/updates.md.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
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

suite=stable component=main arch=amd64
pool_dir="pool/$component/b/brindlewood-console"
keyring_name="brindlewood-console-archive-keyring.pgp"
out=${out%/}
[[ ! -e $out || (-d $out && ! -L $out) ]] || fail "$out is not a folder"

# Nothing in <out> changes until the new index is signed: the new dists/ and pool entries are made
# in a staging folder beside it (the same file system, so that moving them in is a rename), and a
# refusal or failure anywhere before the swap leaves <out> exactly as it was.
GNUPGHOME=$(mktemp -d)
export GNUPGHOME
staging=""
cleanup() {
  gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$GNUPGHOME"
  [[ -z $staging ]] || rm -rf "$staging"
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

# The pool holds what this script put there and nothing else: its folders, and regular files
# under Debian's file name whose control fields say the same. Anything else would be listed and
# signed as if we had published it.
check_pool() {
  local pool=$out/pool entry relative
  [[ -e $pool || -L $pool ]] || return 0
  while IFS= read -r -d '' entry; do
    relative=${entry#"$out"/}
    if [[ -d $entry && ! -L $entry ]]; then
      case $relative in
        pool | "pool/$component" | "pool/$component/b" | "$pool_dir") continue ;;
      esac
    elif [[ -f $entry && ! -L $entry && $relative == "$pool_dir"/brindlewood-console_*_"$arch".deb ]]; then
      check_package "$entry"
      [[ $(pool_name "$entry") == "$(basename "$entry")" ]] ||
        fail "the pool's $relative holds version $(dpkg-deb -f "$entry" Version), not the one its name says"
      continue
    fi
    fail "the pool holds $relative, which is not a package this repository publishes; remove it (or start from the published copy) and run again"
  done < <(find -P "$pool" -print0)
}

# Check every input and the pool before anything is written.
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
  target="$out/$pool_dir/$name"
  [[ ! -e $target ]] || cmp -s "$deb" "$target" ||
    fail "the repository already holds a different $name; publish a new version instead"
done
check_pool

gpg=(gpg --batch --quiet --no-tty)
[[ -z $passphrase_file ]] || gpg+=(--pinentry-mode loopback --passphrase-file "$passphrase_file")
"${gpg[@]}" --import "$signing_key" || fail "$signing_key holds no OpenPGP key that gpg can read"
fingerprint=$("${gpg[@]}" --list-secret-keys --with-colons | awk -F: '$1 == "fpr" { print $10; exit }')
[[ -n $fingerprint ]] || fail "$signing_key holds no secret key"
# Installed packages trust the key they carry: another key would cut every one of them off.
if [[ -f $out/$keyring_name ]]; then
  published=$("${gpg[@]}" --with-colons --show-keys "$out/$keyring_name" | awk -F: '$1 == "fpr" { print $10; exit }')
  [[ $published == "$fingerprint" ]] ||
    fail "the repository is signed by $published, not by the key in $signing_key"
fi
# The passphrase is first needed here, not after the index has been rebuilt.
echo probe >"$GNUPGHOME/probe"
"${gpg[@]}" --local-user "$fingerprint" --detach-sign --output "$GNUPGHOME/probe.sig" "$GNUPGHOME/probe" ||
  fail "cannot sign with the key in $signing_key: wrong or missing passphrase (--passphrase-file)?"

out_parent=$(dirname "$out")
mkdir -p "$out_parent"
staging=$(mktemp -d "$out_parent/.$(basename "$out").staging.XXXXXX")

# The pool as it will be: the published packages (linked, not copied) and the new ones.
mkdir -p "$staging/$pool_dir"
if [[ -d $out/$pool_dir ]]; then
  for deb in "$out/$pool_dir"/*.deb; do
    [[ -e $deb ]] || continue
    ln "$deb" "$staging/$pool_dir/" 2>/dev/null || cp -p "$deb" "$staging/$pool_dir/"
  done
fi
new_entries=()
for name in "${!inputs[@]}"; do
  [[ -e $staging/$pool_dir/$name ]] && continue
  cp "${inputs[$name]}" "$staging/$pool_dir/$name"
  chmod 0644 "$staging/$pool_dir/$name"
  new_entries+=("$name")
done

dist="$staging/dists/$suite"
binary_dir="$dist/$component/binary-$arch"
mkdir -p "$binary_dir"
(cd "$staging" && apt-ftparchive --arch "$arch" packages "pool/$component") >"$binary_dir/Packages"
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
find "$staging/dists" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
chmod 0644 "$staging/$keyring_name"

# Signed: move it in. New packages first, so that the index never names a missing one; then the
# new dists/ in place of the old one, then the key.
mkdir -p "$out/$pool_dir"
for name in "${new_entries[@]}"; do
  mv "$staging/$pool_dir/$name" "$out/$pool_dir/$name"
done
if [[ -d $out/dists ]]; then
  mv "$out/dists" "$staging/dists.old"
fi
if ! mv "$staging/dists" "$out/dists"; then
  [[ ! -d $staging/dists.old ]] || mv "$staging/dists.old" "$out/dists"
  fail "cannot move the new index into $out; the published one is unchanged"
fi
mv "$staging/$keyring_name" "$out/$keyring_name"

packages_listed=$(grep -c '^Package:' "$out/dists/$suite/$component/binary-$arch/Packages")
echo "Wrote the repository in $out ($packages_listed packages), signed by $fingerprint"
