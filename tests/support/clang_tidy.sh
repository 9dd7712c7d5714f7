#!/usr/bin/env bash
# clang-tidy with the tree's .clang-tidy over every source a build compiles for the host
# (the firmware's avr-g++ commands and the generated sources left out); fails on any
# warning. Usage: tests/support/clang_tidy.sh BUILD_DIR [CLANG_TIDY]   (JOBS=N: in parallel)
set -euo pipefail
build=$(cd "$1" && pwd)
tidy=${2:-clang-tidy}
root=$(cd "$(dirname "$0")/../.." && pwd)
# The host's commands alone, in a folder of their own for -p.
db=$build/clang-tidy
mkdir -p "$db"
python3 - "$build/compile_commands.json" "$db/compile_commands.json" "$root" "$build" >"$db/files" <<'PY'
import json, os, sys
source, target, root, build = sys.argv[1:]
entries = [e for e in json.load(open(source))
           if "avr-" not in os.path.basename((e.get("arguments") or e["command"].split())[0])
           and e["file"].startswith(root + os.sep) and not e["file"].startswith(build + os.sep)]
json.dump(entries, open(target, "w"), indent=1)
print("\n".join(sorted({e["file"] for e in entries})))
PY
[ -s "$db/files" ] || { echo "no host sources in $build/compile_commands.json" >&2; exit 1; }
echo "clang-tidy: $(wc -l <"$db/files") sources, checks of $root/.clang-tidy"
# Each run's tally of warnings it was told to leave out is no news.
if xargs -a "$db/files" -d '\n' -P "${JOBS:-$(nproc)}" -n 4 "$tidy" -p "$db" --quiet 2>&1 |
   { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }; then
  exit 0
fi
echo "clang-tidy found faults (above)" >&2
exit 1
