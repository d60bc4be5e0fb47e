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

# The pool holds each package under Debian's own file name: <package>_<version>_<arch>.deb, the
# version without its epoch.
pool_name() {
  local version
  version=$(dpkg-deb -f "$1" Version)
  echo "brindlewood-console_${version#*:}_$arch.deb"
}

# Check every package before anything is written.
for deb in "${packages[@]}"; do
  [[ -f $deb ]] || fail "no package at $deb"
  name=$(dpkg-deb -f "$deb" Package) || fail "$deb is not a Debian package"
  [[ $name == brindlewood-console ]] || fail "$deb is the package $name, not brindlewood-console"
  deb_arch=$(dpkg-deb -f "$deb" Architecture)
  [[ $deb_arch == "$arch" ]] || fail "$deb is built for $deb_arch, not $arch"
  target="$out/$pool_dir/$(pool_name "$deb")"
  [[ ! -e $target ]] || cmp -s "$deb" "$target" ||
    fail "the repository already holds a different $(basename "$target"); publish a new version instead"
done

# A private keyring for this run only; its agent ends with it.
GNUPGHOME=$(mktemp -d)
export GNUPGHOME
cleanup() {
  gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$GNUPGHOME"
}
trap cleanup EXIT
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

mkdir -p "$out/$pool_dir"
for deb in "${packages[@]}"; do
  cp "$deb" "$out/$pool_dir/$(pool_name "$deb")"
done

dist="$out/dists/$suite"
binary_dir="$dist/$component/binary-$arch"
mkdir -p "$binary_dir"
(cd "$out" && apt-ftparchive --arch "$arch" packages "pool/$component") >"$binary_dir/Packages"
gzip -9 -n -c "$binary_dir/Packages" >"$binary_dir/Packages.gz"
xz -c "$binary_dir/Packages" >"$binary_dir/Packages.xz"

rm -f "$dist/Release" "$dist/InRelease" "$dist/Release.gpg"
release=$(mktemp)
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin="Brindlewood Console" \
  -o APT::FTPArchive::Release::Label="Brindlewood Console" \
  -o APT::FTPArchive::Release::Suite="$suite" \
  -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Architectures="$arch" \
  -o APT::FTPArchive::Release::Components="$component" \
  -o APT::FTPArchive::Release::Description="Brindlewood Console releases" \
  release "$dist" >"$release"
mv "$release" "$dist/Release"
chmod 0644 "$dist/Release"

"${gpg[@]}" --local-user "$fingerprint" --digest-algo SHA512 --clearsign \
  --output "$dist/InRelease" "$dist/Release"
"${gpg[@]}" --local-user "$fingerprint" --digest-algo SHA512 --armor --detach-sign \
  --output "$dist/Release.gpg" "$dist/Release"
"${gpg[@]}" --export-options export-minimal --export "$fingerprint" >"$out/$keyring_name"

echo "Wrote the repository in $out ($(grep -c '^Package:' "$binary_dir/Packages") packages), signed by $fingerprint"
