#!/usr/bin/env bash
# Formats the tree's C++ files with the committed .clang-format, or with --check lists the files
# that differ from it and fails (make test runs the check).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "format: clang-format is not installed (scripts/install-deps.sh)"; exit 77; }
# Tracked sources only: the build trees, node_modules and generated bindings are not ours to format.
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'format: differs from .clang-format: %s\n' "${bad[@]}"
    echo "format: run scripts/format.sh to fix"
    exit 1
  fi
  echo "format: ${#files[@]} files as .clang-format says"
else
  clang-format -i "${files[@]}"
fi
