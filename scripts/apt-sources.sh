# shellcheck shell=bash
# Sourced by the scripts that install packages or need this machine's Debian archive.

# Every apt-get waits this long for another apt run (an unattended upgrade, a parallel
# set-up) instead of failing.
apt_wait=(-o DPkg::Lock::Timeout=600)

# Classic SDL 1.2 as Debian 12 built it, the newest there will be: the Windows build
# compiles its source, and the other-SDL test stage runs it on a release with sdl12-compat.
# shellcheck disable=SC2034  # read by the scripts that source this file
classic_sdl_release=bookworm
# shellcheck disable=SC2034
classic_sdl_version=1.2.15+dfsg2-8

# apt_entries prints one line "TYPE URI SUITE COMPONENT..." per enabled entry of apt's
# sources, read from both formats: one-line (/etc/apt/sources.list, sources.list.d/*.list,
# what debootstrap and many installs have) and deb822 (sources.list.d/*.sources, Debian
# 12's and 13's default).

apt_entries() {
  local etc=${APT_ETC:-/etc/apt} f
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # "deb [arch=amd64 signed-by=...] URI SUITE COMPONENT...": the options are dropped.
    sed -E -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" || $1 == "deb-src" {
      line = $1; for (i = 2; i <= NF; i++) line = line " " $i; print line }'
  done
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # A stanza per paragraph; each type, URI and suite of a stanza makes one entry.
    awk 'function flush(   t, u, s, nt, nu, ns, a, b, c) {
           if (types != "" && uris != "" && suites != "" && tolower(enabled) != "no") {
             nt = split(types, a); nu = split(uris, b); ns = split(suites, c)
             for (t = 1; t <= nt; t++) for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
               print a[t], b[u], c[s], comps
           }
           types = uris = suites = comps = enabled = ""; field = ""
         }
         /^[[:space:]]*#/ { next }
         /^[[:space:]]*$/ { flush(); next }
         /^[[:space:]]/ { if (field == "uris") uris = uris " " $0; next }
         {
           name = tolower($0); sub(/:.*/, "", name); value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
           field = name
           if (name == "types") types = value
           else if (name == "uris") uris = value
           else if (name == "suites") suites = value
           else if (name == "components") comps = value
           else if (name == "enabled") enabled = value
         }
         END { flush() }' "$f"
  done
}

# The URI of the archive that serves this machine's own release (its "deb" entry for the
# codename in /etc/os-release), e.g. to make a root of another release from the same mirror.
debian_mirror() {
  local codename
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt_entries | awk -v c="$codename" '$1 == "deb" && $3 == c { print $2; exit }'
}

# release_entries RELEASE TYPE...: one-line entries for RELEASE from each Debian archive this
# machine uses, its own release's suites renamed (trixie-security -> bookworm-security).
release_entries() {
  local release=$1 own
  shift
  # shellcheck source=/dev/null
  own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt_entries | awk -v own="$own" -v rel="$release" -v types="$*" '$1 == "deb" {
      base = $3; suffix = ""
      if (match(base, /-.*/)) { suffix = substr(base, RSTART); base = substr(base, 1, RSTART - 1) }
      if (base != own && base !~ /^(stable|oldstable|testing|unstable|sid)$/) next
      if (seen[$2 suffix]++) next
      n = split(types, t)
      for (i = 1; i <= n; i++) print t[i], $2, rel suffix, "main" }'
}

# private_apt DIR: apt options for a state of its own in DIR (sources in DIR/sources.list),
# so that fetching from another release leaves the machine's own lists untouched.
private_apt() {
  mkdir -p "$1/lists/partial" "$1/cache/archives/partial"
  echo -o Dir::Etc::SourceList="$1/sources.list" -o Dir::Etc::SourceParts=/dev/null \
       -o Dir::State::Lists="$1/lists" -o Dir::Cache="$1/cache" -o Dir::State::Status=/dev/null \
       "${apt_wait[@]}" -o APT::Sandbox::User=root
}
