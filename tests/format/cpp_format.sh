#!/usr/bin/env bash
# Fails when a C++ file of the tree is not laid out as .clang-format says.
# Fix with: clang-format -i <file> (or every file: see docs/ARCHITECTURE.md).
set -euo pipefail
root="$1"
cd "$root"
if ! command -v clang-format >/dev/null; then
  echo "cpp_format: clang-format is not installed" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
else
  mapfile -t files < <(find src tests tools bench -name '*.cpp' -o -name '*.hpp' -o -name '*.h')
fi
clang-format --dry-run -Werror "${files[@]}"
echo "cpp_format: ${#files[@]} files laid out as .clang-format says"
