#!/usr/bin/env bash
# shellcheck disable=SC2317  # its steps are functions it calls by name
# The check a change to the set-up or the packaging must pass: a fresh minbase Debian root
# of the given release (debootstrap; its own /proc, a /dev with a fresh devpts instance,
# its own PID namespace), in which the README's two commands run as a new user would run
# them (scripts/run.sh, driven on an X server of this machine; then scripts/test.sh as CI
# runs it), and the packages built there are installed with apt-get in a second fresh root,
# validated and run (tolvenar --demo). Takes tens of minutes; needs root. Leaves logs and screenshots in the check folder.
# Usage: scripts/check-release.sh RELEASE   (bookworm, trixie, ...)
#        scripts/check-release.sh RELEASE -- COMMAND...   runs the command in the check's
#        root as it was left, in /root/tolvenar (to rerun one stage or test there)
#   QUICK=1       only scripts/build-deb.sh instead of the whole scripts/test.sh
#   DEBS=DIR      install the packages in DIR (e.g. a release's, built on another release)
#                 instead of the ones built in the root
#   CPUS=N        the roots run on N cores (default: all of them), or CPUS=6-11 on those
#   MIRROR=URL    the Debian archive (default: the one this machine's apt sources use)
#   CHECK_DIR=DIR where the roots go (default: build-check/RELEASE)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { [ $# -ge 3 ] && [ "$2" = -- ]; } ||
  { echo "Usage: scripts/check-release.sh RELEASE [-- COMMAND...]" >&2; exit 2; }
release=$1
[ "$(id -u)" -eq 0 ] || { echo "check-release: run as root (debootstrap, chroot, mounts)" >&2; exit 1; }
. scripts/apt-sources.sh
. scripts/copy-tree.sh
need=()
for tool in debootstrap:debootstrap unshare:util-linux Xvfb:xvfb xdotool:xdotool xwd:x11-apps \
            convert:imagemagick; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get "${apt_wait[@]}" install -y -q --no-install-recommends "${need[@]}"
fi
mirror=${MIRROR:-$(debian_mirror)}
[ -n "$mirror" ] || { echo "check-release: no Debian archive in this machine's apt sources; set MIRROR" >&2; exit 1; }
dir=$(realpath -m "${CHECK_DIR:-build-check/$release}")
case $dir in /|"$PWD"|"$HOME") echo "check-release: $dir is no folder to empty for a check" >&2; exit 1;; esac
# A count (the first N cores) or a list for taskset, e.g. 6-11 beside a check on 0-5.
cpus=${CPUS:-$(nproc)}
[[ $cpus == *[-,]* ]] || cpus=0-$((cpus - 1))
failed=()

say() { echo "check-release: $*"; }

# in_root ROOT COMMAND [VAR=VALUE...]: runs the shell command in the root as its root user,
# in a PID and mount namespace of its own, with only the variables named. With X_SOCKETS=1
# the root sees this machine's X servers' sockets.
in_root() {
  local root=$1 cmd=$2
  shift 2
  # shellcheck disable=SC2016  # expanded by the shell in the root
  unshare --pid --fork --mount --propagation private -- taskset -c "$cpus" \
    bash -euc '
      root=$1 cmd=$2; shift 2
      # The root a mount of its own, as / is on a machine (unshare -m needs that in it).
      mount --bind "$root" "$root"
      mount -t proc proc "$root/proc"
      mount -t tmpfs -o mode=0755,nosuid dev "$root/dev"
      for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        IFS=: read -r name major minor <<<"$node"
        mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
      done
      # FUSE, as a machine with the module loaded has it.
      [ ! -c /dev/fuse ] || mknod -m 0666 "$root/dev/fuse" c 10 229
      mkdir "$root/dev/pts" "$root/dev/shm"
      mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
      ln -s pts/ptmx "$root/dev/ptmx"
      mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
      ln -s /proc/self/fd "$root/dev/fd"
      for n in 0:stdin 1:stdout 2:stderr; do ln -s "/proc/self/fd/${n%%:*}" "$root/dev/${n#*:}"; done
      if [ "${X_SOCKETS:-0}" = 1 ] && [ -d /tmp/.X11-unix ]; then
        mkdir -p "$root/tmp/.X11-unix"
        mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
      fi
      exec chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" /bin/bash -c "$cmd"
    ' in_root "$root" "$cmd" "$@"
}

# timed NAME COMMAND...: runs a step, logs it to the check folder, remembers a failure.
timed() {
  local name=$1 start status
  shift
  start=$(date +%s)
  say "$name ..."
  set +e
  "$@" 2>&1 | tee "$dir/$name.log"
  status=${PIPESTATUS[0]}
  set -e
  say "$name: status $status after $(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s"
  [ "$status" -eq 0 ] || failed+=("$name")
  return 0
}

fresh_root() {
  debootstrap --variant=minbase "$release" "$dir/root" "$mirror"
  cp /etc/resolv.conf "$dir/root/etc/resolv.conf"
  # The second root, for the package, is this one before anything was built in it.
  cp -a "$dir/root" "$dir/install-root"
  copy_tree "$dir/root/root/tolvenar"
}

# drive_panel NAME ROOT COMMAND: starts the command (it runs the panel against the emulator) in
# the root on a fresh X server, waits for the window, takes a screenshot into NAME.png,
# presses Escape and expects the panel to leave with status 0.
drive_panel() {
  local name=$1 root=$2 cmd=$3 display pid wid="" fd xvfb
  exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
  xvfb=$!
  read -r -u "$fd" display
  display=:$display
  X_SOCKETS=1 in_root "$root" "$cmd" DISPLAY="$display" SDL_AUDIODRIVER=dummy &
  pid=$!
  # The first run builds and installs what it needs: wait long enough for that.
  for _ in $(seq 1 1800); do
    wid=$(DISPLAY=$display xdotool search --name '^Tolvenar$' 2>/dev/null | head -n 1) || true
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  local status=1
  if [ -n "$wid" ]; then
    sleep 4  # the start-up exchange with the emulator, then the full repaint
    DISPLAY=$display xwd -root -silent | convert xwd:- "$dir/$name.png"
    say "$name: screenshot in $dir/$name.png"
    # The panel reads Escape as a held key: held until the panel has gone.
    DISPLAY=$display xdotool mousemove --window "$wid" 300 440 sleep 0.2 keydown Escape
    status=0
    wait "$pid" || status=$?
    DISPLAY=$display xdotool keyup Escape
  else
    say "$name: no panel window appeared"
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
  fi
  kill "$xvfb" 2>/dev/null || true
  exec {fd}<&-
  return "$status"
}

# Installed by scripts/run.sh would be too much: the AVR toolchain and simavr come later.
run_installed_only_the_panel() {
  local extra
  # shellcheck disable=SC2016  # expanded by the shell in the root
  extra=$(in_root "$dir/root" 'for p in gcc-avr avr-libc simavr libsimavr-dev; do
                 dpkg-query -W -f="\${Status}" "$p" 2>/dev/null | grep -q "ok installed" && echo "$p"
               done; true')
  if [ -n "$extra" ]; then
    echo "scripts/run.sh installed more than the panel needs: ${extra//$'\n'/ }"
    return 1
  fi
  echo "scripts/run.sh installed neither the AVR toolchain nor simavr"
}

# The three packages, installed as a user installs downloaded ones, then what the desktop
# and the software centre read of them validated with the release's own tools.
install_package() {
  local from=${DEBS:-$dir/root/root/tolvenar/dist} debs=() p f
  for p in tolvenar tolvenar-board tolvenar-firmware; do
    f=$(compgen -G "$from/${p}_*.deb" | head -n 1) || true
    [ -n "$f" ] || { echo "no ${p}_*.deb in $from"; return 1; }
    cp "$f" "$dir/install-root/root/"
    debs+=("./$(basename "$f")")
  done
  echo "installing ${debs[*]} from $from"
  in_root "$dir/install-root" "cd /root && apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q ${debs[*]} &&
    tolvenar --version && command -v tolvenar-sim tolvenar-ctl tolvenar-board &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends appstream desktop-file-utils &&
    desktop-file-validate /usr/share/applications/org.tolvenar.Tolvenar.desktop &&
    appstreamcli validate --no-net /usr/share/metainfo/org.tolvenar.Tolvenar.metainfo.xml"
}

# All of it read before any of it runs: the script may change while a check runs.
main() {
  if [ $# -ge 3 ]; then
    shift 2
    [ -d "$dir/root/root/tolvenar" ] || { echo "check-release: no root in $dir; run the check first" >&2; exit 1; }
    exec_in_root=$(printf '%q ' "$@")
    X_SOCKETS=1 in_root "$dir/root" "cd /root/tolvenar && $exec_in_root" DISPLAY="${DISPLAY:-}"
    exit
  fi

  total_start=$(date +%s)
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  timed debootstrap fresh_root
  if [ ${#failed[@]} -gt 0 ]; then exit 1; fi
  say "$release root in $dir/root, the package's root in $dir/install-root"
  timed run drive_panel run "$dir/root" 'cd /root/tolvenar && scripts/run.sh'
  timed run-installs run_installed_only_the_panel
  if [ "${QUICK:-0}" = 1 ]; then
    timed build-deb in_root "$dir/root" 'cd /root/tolvenar && scripts/build-deb.sh'
  else
    timed test in_root "$dir/root" 'cd /root/tolvenar && CI=true scripts/test.sh' CI=true
  fi
  timed install install_package
  timed installed drive_panel installed "$dir/install-root" 'cd /tmp && tolvenar --demo'

  say "$release: $(( ($(date +%s) - total_start) / 60 )) min in all"
  [ -f "$dir/test.log" ] && say "$(grep -E '^tests: ' "$dir/test.log" | tail -n 1)"
  if [ ${#failed[@]} -gt 0 ]; then
    say "$release FAILED: ${failed[*]} (logs in $dir)"
    exit 1
  fi
  say "$release passed (logs in $dir)"
}

main "$@"
exit
