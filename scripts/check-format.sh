#!/usr/bin/env bash
# Fails, naming the files, when a C++ file the project tracks is not in the
# house style of .clang-format. `scripts/check-format.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc' 2>/dev/null || true)
if [ ${#files[@]} -eq 0 ]; then
  # Not a git checkout (an exported tree): every C++ file under the sources.
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -type f -print | sed 's#^\./##')
fi

if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
  exit 0
fi

# clang-format names each file out of style in its warnings; collect the names.
if out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 25 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 >/dev/null); then
  exit 0
fi
echo "not formatted (run scripts/check-format.sh --fix):" >&2
grep -oE '^[^:]+\.(cpp|h|hpp|cc):[0-9]+:[0-9]+: error' <<<"$out" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2 || echo "$out" >&2
exit 1
