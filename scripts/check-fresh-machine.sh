#!/usr/bin/env bash
# Builds and tests the current commit on a fresh Debian 12 or 13 machine, before a release.
#
# Usage:
#   scripts/check-fresh-machine.sh [--keep] [--run] bookworm|trixie
#
# Makes a minimal root of the suite with mmdebstrap from this machine's own apt sources (their
# suite names swapped for the one asked), clones this checkout's current commit into it
# (uncommitted changes are not in it), and runs `make test` there as root in a chroot: make test
# installs everything the build and the suites need, as on a new machine. Prints the time taken
# and ctest's counts, and exits with make test's status. The log is kept; the root is removed
# unless --keep is given. With --run it runs `make run` instead, and passes once the application
# runs there with its Agent manager (the application is then ended).
#
# Needs root, mmdebstrap (apt-get install mmdebstrap), Debian's mirrors and the npm registry, and
# about 5 GB under $TMPDIR (default /var/tmp); took 6 minutes on a 15-core machine. The caller's
# proxy variables and CMAKE_BUILD_PARALLEL_LEVEL reach make test, nothing else of its environment.
# For maintainers before a release, not for CI.
set -euo pipefail

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "check-fresh-machine: $*" >&2; exit 1; }
say() { echo "check-fresh-machine: $*" >&2; }

keep=false
target=test
suite=""
while (($#)); do
  case "$1" in
    --keep) keep=true; shift ;;
    --run) target=run; shift ;;
    bookworm | trixie) [ -z "$suite" ] || usage; suite=$1; shift ;;
    *) usage ;;
  esac
done
[ -n "$suite" ] || usage
[ "$(id -u)" -eq 0 ] || fail "run as root: the root is made, mounted and entered with chroot"
for tool in mmdebstrap unshare chroot git; do
  command -v "$tool" >/dev/null || fail "$tool is missing (mmdebstrap: apt-get install mmdebstrap)"
done

checkout=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$checkout" rev-parse HEAD)
[ -z "$(git -C "$checkout" status --porcelain --untracked-files=no)" ] ||
  say "uncommitted changes in $checkout are not tested, only commit $commit"

# This machine's Debian sources for its own release, as deb822 stanzas for `suite`: one-line
# entries (sources.list) and stanzas (*.sources) whose suite is the release or one of its
# -updates/-security/... suites. Other repositories (a vendor's, named otherwise) are left out.
debian_sources() {
  local host_suite
  host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$host_suite" ] || fail "/etc/os-release names no release (VERSION_CODENAME)"
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && files+=("$file")
  done
  ((${#files[@]})) || fail "no apt sources in /etc/apt/sources.list or /etc/apt/sources.list.d/"
  local file
  for file in "${files[@]}"; do
    case "$file" in
      *.list) one_line_entries "$host_suite" "$file" ;;
      *.sources) deb822_stanzas "$host_suite" "$file" ;;
    esac
  done
}

# `deb [options] URI SUITE COMPONENT...` lines of the release, as stanzas (the options are dropped:
# mmdebstrap's root takes the Debian keyring from the archive's own package).
one_line_entries() {
  awk -v from="$1" -v to="$suite" '
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      uri = $(i); release = $(i + 1)
      if (release != from && index(release, from "-") != 1) next
      components = ""
      for (j = i + 2; j <= NF && $j !~ /^#/; j++) components = components " " $j
      renamed = to substr(release, length(from) + 1)
      printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:%s\n\n", uri, renamed, components
    }' "$2"
}

# deb822 stanzas of the release with their suites renamed; deb-src and disabled stanzas are left
# out.
deb822_stanzas() {
  awk -v from="$1" -v to="$suite" '
    BEGIN { RS = ""; FS = "\n" }
    {
      ours = 0; disabled = 0; out = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        if (line ~ /^Enabled:[ \t]*no/) disabled = 1
        if (line ~ /^Types:/) line = "Types: deb"
        if (line ~ /^Suites:/) {
          n = split(substr(line, 8), names, /[ \t]+/); line = "Suites:"
          for (j = 1; j <= n; j++) {
            if (names[j] == "") continue
            if (names[j] != from && index(names[j], from "-") != 1) continue
            line = line " " to substr(names[j], length(from) + 1); ours = 1
          }
        }
        out = out line "\n"
      }
      if (ours && !disabled && $0 ~ /(^|\n)Types:[^\n]*deb([ \t]|$|\n)/) printf "%s\n", out
    }' "$2"
}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/check-fresh-machine-$suite.XXXXXX")
root="$work/root"
log="$work/make-$target.log"
runner="" follower=""

# Every way out ends what runs in the root, then takes its mounts away (deepest first) and, unless
# --keep, the root itself. The log stays.
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  # unshare blocks INT and TERM while it waits for its child: it is killed outright, and every
  # process of the root's PID namespace with it.
  [ -n "$runner" ] && kill -KILL "$runner" 2>/dev/null && wait "$runner" 2>/dev/null
  [ -n "$follower" ] && kill "$follower" 2>/dev/null && wait "$follower" 2>/dev/null
  # Anything that still has the root as its root is ended here.
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill -KILL "${proc#/proc/}" 2>/dev/null
  done
  if mountpoint -q "$root"; then
    umount --recursive "$root" || { say "could not unmount everything under $root"; exit 1; }
  fi
  if $keep; then
    say "the root stays at $root"
  elif [ -d "$root" ]; then
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

started=$SECONDS
say "making a $suite root in $root"
sources=$(debian_sources)
[ -n "$sources" ] || fail "no Debian source for this machine's release in its apt sources"
printf '%s' "$sources" |
  mmdebstrap --quiet --variant=minbase --include=git,make,sudo,ca-certificates "$suite" "$root" -
git clone --quiet --no-hardlinks --no-checkout "$checkout" "$root/root/brindlewood-console"
git -C "$root/root/brindlewood-console" fetch --quiet "$checkout" "$commit"
git -C "$root/root/brindlewood-console" checkout --quiet --detach "$commit"

# These machines reach the npm registry through a proxy that intercepts TLS: its certificate
# authority is in /usr/local/share/ca-certificates/ and npm is told of the system's list in
# /etc/npmrc. The root gets both where this machine has them; a real fresh machine needs neither.
trust_proxy=false
if compgen -G '/usr/local/share/ca-certificates/*' >/dev/null; then
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  trust_proxy=true
fi
[ -f /etc/npmrc ] && cp /etc/npmrc "$root/etc/npmrc"

# / is a mount point inside (the suites that make their own mount namespaces need one); a fresh
# /sys, a /dev of the usual devices, its own pseudo-terminals, a /run; /proc comes from inside the
# PID namespace below.
mount --bind "$root" "$root"
mount -t sysfs -o nosuid,nodev,noexec sysfs "$root/sys"
mount -t tmpfs -o nosuid,mode=0755 dev "$root/dev"
for device in null zero full random urandom tty; do
  touch "$root/dev/$device"
  mount --bind "/dev/$device" "$root/dev/$device"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mount -t tmpfs -o nosuid,nodev,mode=0755 run "$root/run"
made=$SECONDS
say "root made in $((made - started)) s; running make $target in it (log: $log)"

# A login's environment, plus the proxy and build-parallelism settings of the caller if any.
environment=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 TERM="${TERM:-dumb}"
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
  CMAKE_BUILD_PARALLEL_LEVEL; do
  [ -n "${!name:-}" ] && environment+=("$name=${!name}")
done
# make test runs in a PID namespace of its own, which ends (every process in it) with the runner;
# its shell stays there as the first process, which collects orphans. A background command starts
# with INT and QUIT ignored: make test gets them back.
env --default-signal=INT,QUIT unshare --pid --fork --kill-child=SIGKILL \
  chroot "$root" /usr/bin/env -i "${environment[@]}" /bin/bash -c '
    mount -t proc -o nosuid,nodev,noexec proc /proc || exit
    if [ "$1" = true ]; then update-ca-certificates >/dev/null || exit; fi
    cd /root/brindlewood-console && make "$2"
    exit $?' bash "$trust_proxy" "$target" >"$log" 2>&1 &
runner=$!
tail --follow --pid="$runner" --lines=+1 "$log" &
follower=$!
status=0
if [ "$target" = run ]; then
  # make run ends only with the application: it has passed once the application runs in the root
  # with its Agent manager (bwc-node, its child), seen from here through /proc.
  console=$(printf '%s' "$root/root/brindlewood-console/build/Brindlewood Console.app/Contents/MacOS/brindlewood-console")
  running_in_root() {
    local proc pid
    for proc in /proc/[0-9]*; do
      [ "$(readlink "$proc/exe" 2>/dev/null)" = "$console" ] || continue
      pid=${proc#/proc/}
      for child in /proc/[0-9]*; do
        [ "$(awk '{ print $4 }' "$child/stat" 2>/dev/null)" = "$pid" ] &&
          [ "$(basename "$(readlink "$child/exe" 2>/dev/null)")" = bwc-node ] && return 0
      done
    done
    return 1
  }
  until running_in_root; do
    kill -0 "$runner" 2>/dev/null || { wait "$runner" || status=$?; runner=""; break; }
    sleep 1
  done
  if [ -n "$runner" ]; then
    say "the application runs in the root, with its Agent manager"
    kill -KILL "$runner" 2>/dev/null
    wait "$runner" 2>/dev/null || true
  else
    say "make run ended before the application ran (status $status)"
    [ "$status" -ne 0 ] || status=1
  fi
else
  wait "$runner" || status=$?
fi
runner=""
kill "$follower" 2>/dev/null
wait "$follower" || true
follower=""
finished=$SECONDS
if [ "$target" = run ]; then
  minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
  say "$suite, commit ${commit:0:12}: make run $([ "$status" -eq 0 ] && echo started the application || echo failed)" \
    "in $(minutes $((finished - made))) ($(minutes $((finished - started))) in all); log: $log"
  exit "$status"
fi

minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
# make test runs ctest twice (the suites that need Debian's mirror apart): the counts add up.
failed=0 total=0 runs=0
while read -r line; do
  [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]] || continue
  failed=$((failed + BASH_REMATCH[1])) total=$((total + BASH_REMATCH[2])) runs=$((runs + 1))
done < <(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" || true)
if ((runs > 0)); then
  counts="$((total - failed)) passed, $failed failed, of $total tests ($runs ctest runs)"
else
  counts="ctest gave no counts (make test ended before or in ctest)"
fi
say "$suite, commit ${commit:0:12}: $counts; make test exited $status"
if ((failed > 0)); then
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$log" | grep -v '^Errors' >&2
fi
say "took $(minutes $((finished - started))) in all: root $(minutes $((made - started))), make test" \
  "$(minutes $((finished - made))); log: $log"
exit "$status"
