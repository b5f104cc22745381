#!/bin/bash
# Runs each fuzz target for a bounded time (default 60 s each) with
# AddressSanitizer, UBSan and leak checks, over a seed corpus of real
# files. tools/test.sh runs it for a few seconds each, as a check that every
# target builds and runs. Usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
tools/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${VELTRANA_BUILD_JOBS:-8}"
OUT=build/fuzz/runs
rm -rf "$OUT"
mkdir -p "$OUT"
export TMPDIR=$OUT
seed() { # corpus dir, then files
  local dir=$OUT/corpus-$1
  shift
  mkdir -p "$dir"
  local i=0
  for text in "$@"; do
    printf '%b' "$text" >"$dir/seed$i"
    i=$((i + 1))
  done
}
seed read_token 'abc' 'abc\n' ' \t\r\n\v\f' 'one two\x1athree' 'a\x00b \x80\xff'
seed version_scan 'version 120\r\nversion 150\r\n' 'version version 120' \
  'version 99999999999' 'name Veltrana\\ v.\\ 1.40\r\nversion 140'
seed engine_scan '1.51\nupdate 1.60\r\n' '3.10\nupdate 3.1' '2.0\nupdate update 2.0a'
seed script_parse 'Copy Dms\\*\r\nCopyLang .wiz\r\nTavoInstall Install\\setup 1.51\r\nMoveMenu\r\nSetVer\r\n' \
  'RenameLang a' 'Copy' 'copy x' 'CopyWizard x Text y TextFile z'
# The inputs that once crashed, and the sample package's script.
seed script_run 'Copy Dms\0\\x\r\nSetVer\r\n' \
  'CopyLang .wiz\r\n\x1eenglish\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' \
  'MoveMenu\r\n\x1e..\r\n' \
  'Copy Dms\\Library\r\nCopy Dms\\Images\\*\r\nCopy Dms\\tavo.cfg\r\nCopyLang .wiz\r\nTavoInstall Install\\tavosetup 1.51\r\nMoveMenu\r\nRenameLang Start.old Start.bak\r\nSetVer\r\n' \
  '\xef\xbb\xbfCopy Dms\r\nSetVer\r\n\x1e\xef\xbb\xbfenglish\x1e\xef\xbb\xbfversion 140\x1a'
# The package holds a.txt, "a" and a line feed; its true digest first.
A=87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7
seed manifest "$A  a.txt\n" "$A *./a.txt\r\n" "\\$A  a\\\\b\n$A  a.txt" \
  "$A  a.txt\n$A  a.txt\n" "$A  ../a.txt\n" "${A/8/9}  a.txt\n" \
  "$A  b.txt\n" "$A  instal.log\n" '\n\n' 'x'
status=0
for target in read_token version_scan engine_scan script_parse script_run \
  manifest; do
  echo "== fuzz_$target for ${SECONDS_EACH}s"
  # -rss_limit_mb bounds memory: a huge word must not make it grow unbounded.
  if ! build/fuzz/tests/fuzz/fuzz_$target "$OUT/corpus-$target" \
    -max_total_time="$SECONDS_EACH" -rss_limit_mb=1024 -max_len=1048576 \
    -print_final_stats=1 >"$OUT/$target.log" 2>&1; then
    status=1
    echo "fuzz_$target FAILED, see $OUT/$target.log"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$OUT/$target.log" || true
done
exit $status
