#!/usr/bin/env bash
# Fuzzes the host's name cleaning and command dispatch with libFuzzer, for a bounded time each.
# Not part of the build or the tests: a finding stops the run with the crashing input saved in
# the output folder, and then belongs in a GoogleTest case.
#
#   bash bench/fuzz-host.sh [seconds per target, default 60]
#
# Needs clang with libFuzzer (Debian: clang, libclang-rt-14-dev). Output in build/fuzz-host/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
OUT="${FUZZ_OUT:-build/fuzz-host}"
CXX="${CXX_FUZZ:-$(command -v clang++ || command -v clang++-14 || echo clang++)}"
mkdir -p "$OUT"

FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Ihost/src -DVELK_APP_ID='"com.example.fuzz"' -DVELK_PIN_INICIAL='"1234"')
LIB=(host/src/lib/atomic_file_posix.cpp host/src/lib/backup_commands.cpp host/src/lib/text_utils.cpp
     host/src/lib/data_layout.cpp)
CORE=(host/src/lib/command_lanes.cpp host/src/lib/command_table.cpp host/src/lib/host_commands.cpp
      host/src/lib/json_fields.cpp host/src/lib/json_text.cpp host/src/lib/owner_pin.cpp host/src/lib/page_guard.cpp
      host/src/lib/pin_hash.cpp
      host/src/lib/secure_random_posix.cpp host/src/lib/silent_printer.cpp host/src/lib/utf8_paths.cpp
      host/src/lib/store_contract.cpp host/src/lib/store_copies.cpp host/src/lib/store_db.cpp
      host/src/lib/store_reads.cpp host/src/lib/store_records.cpp host/src/lib/store_recovery.cpp host/src/lib/store_schema.cpp
      host/src/lib/store_sql.cpp host/src/lib/store_writes.cpp host/src/lib/store_sales.cpp
      host/src/lib/sale_stock.cpp)

echo "building the fuzz targets into $OUT"
"$CXX" "${FLAGS[@]}" bench/fuzz/clean_name_fuzz.cpp "${LIB[@]}" -o "$OUT/clean_name_fuzz"
"$CXX" "${FLAGS[@]}" bench/fuzz/dispatch_fuzz.cpp "${LIB[@]}" "${CORE[@]}" \
  -lsqlite3 -lpthread -o "$OUT/dispatch_fuzz"

run() {
  local target="$1" seeds="$2"; shift 2
  local corpus="$OUT/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target for ${SECONDS_EACH}s"
  # New inputs go to the working corpus; the seeds in the repository stay as they are.
  (cd "$OUT" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "./$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=4096 -print_final_stats=1 "$@" \
    "corpus-$target" "$OLDPWD/$seeds") 2>&1 | tee "$OUT/$target.log" | grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|Done|stat::|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' || true
  if grep -qE 'ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error|deadly signal' "$OUT/$target.log"; then
    echo "!! $target found a fault: see $OUT/$target.log" >&2
    return 1
  fi
}

status=0
run clean_name_fuzz bench/fuzz/seeds/names -max_len=20000 || status=1
run dispatch_fuzz bench/fuzz/seeds/dispatch -dict="$PWD/bench/fuzz/dispatch.dict" -max_len=65536 -timeout=10 || status=1
exit $status
