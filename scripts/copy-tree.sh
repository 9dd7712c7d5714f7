# shellcheck shell=bash
# Sourced by the scripts that build in a copy of the source tree.

# copy_tree DIR: the working tree as it stands, without build folders and results, into
# DIR. In a git checkout: the tracked files and the new ones not ignored (a tracked file
# deleted but not yet committed is left out); otherwise everything but .git, build* and dist.
copy_tree() {
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do
        if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
      done |
      tar -c --null --no-recursion -T - | tar -x -C "$1"
  else
    tar -c --exclude=./.git --exclude='./build*' --exclude=./dist . | tar -x -C "$1"
  fi
}
