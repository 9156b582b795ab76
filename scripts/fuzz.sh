#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang's libFuzzer, AddressSanitizer and UBSan and runs
# each for the given time from its seed corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh [seconds per target, default 300] [target ...]
# Needs clang++ and libFuzzer (Debian 12: packages clang and libclang-rt-14-dev).
# New inputs go to build-fuzz/corpus/<target>/ (the committed seeds are only read); a crash
# leaves its input in build-fuzz/artifacts/ and makes the script end with status 1 after the
# other targets ran. Env: CXX_FUZZ (default clang++), FUZZ_BUILD (default build-fuzz),
# FUZZ_JOBS (parallel compiles, default 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/ccache-env.sh"
seconds="${1:-300}"
[ $# -gt 0 ] && shift
out="${FUZZ_BUILD:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
jobs="${FUZZ_JOBS:-2}"
command -v "$cxx" >/dev/null || { echo "$cxx is not installed (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
launcher=""
command -v ccache >/dev/null && launcher="ccache"

# Boost 1.74 enables co_await under clang only with libc++'s <experimental/coroutine>; clang 14
# with libstdc++ 12 has the standard <coroutine>, which Asio uses once told the compiler can.
flags=(-std=c++20 -g1 -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -DBOOST_ASIO_HAS_CO_AWAIT=1 -I"$root/src")
read -r -a nettle_cflags <<<"$(pkg-config --cflags nettle)"
read -r -a nettle_libs <<<"$(pkg-config --libs nettle)"
flags+=("${nettle_cflags[@]}")

mkdir -p "$out/obj" "$out/artifacts"

# The server's sources as one archive (instrumented for coverage, no fuzzer main); each target
# links only what it needs. The process entry is left out.
srcs=()
for f in "$root"/src/*/*.cpp; do
  case "$(basename "$f")" in orvane_main.cpp|process.cpp) continue ;; esac
  srcs+=("$f")
done
compile() {
  local src="$1" obj="$2"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$root/src" -name '*.h' -newer "$obj" -print -quit)" ]; then
    local f=("${flags[@]}")
    # clang 14 cannot compile Asio's coroutines under ASan or UBSan ("Cannot represent a
    # difference across sections"): the files of the HTTP layer that hold coroutines get coverage
    # only; the request parser and everything else keep the sanitizers.
    case "$(basename "$src")" in
      http_server.cpp|http_connection.cpp|http_pool_bridge.cpp)
        f=(-std=c++20 -g1 -O1 -fno-omit-frame-pointer -DBOOST_ASIO_HAS_CO_AWAIT=1 -I"$root/src") ;;
    esac
    $launcher "$cxx" "${f[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
}
export -f compile
objs=()
pids=()
for src in "${srcs[@]}"; do
  rel="${src#"$root"/src/}"
  obj="$out/obj/${rel//\//_}.o"
  objs+=("$obj")
  compile "$src" "$obj" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p"; done
rm -f "$out/liborvane_fuzz.a"
ar rcs "$out/liborvane_fuzz.a" "${objs[@]}"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" _fuzz.cpp)"); done
fi

failed=()
for t in "${targets[@]}"; do
  $launcher "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/${t}_fuzz.cpp" \
    "$out/liborvane_fuzz.a" "${nettle_libs[@]}" -lpthread -o "$out/${t}_fuzz"
  mkdir -p "$out/corpus/$t"
  echo "== $t: ${seconds}s"
  if ! "$out/${t}_fuzz" -max_total_time="$seconds" -max_len=9000 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/${t}-" \
      "$out/corpus/$t" "$root/fuzz/corpus/$t" 2>"$out/$t.log"; then
    failed+=("$t")
    tail -n 40 "$out/$t.log" >&2
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)|^Done' "$out/$t.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $out/artifacts/)" >&2
  exit 1
fi
echo "fuzzing: no faults"
