#!/bin/sh
# Builds and runs the fuzz targets for ctest (tests/fuzz.cmake).
#
#   run_fuzz.sh build CXX SOURCE_DIR BUILD_DIR
#       configures and builds fuzz/ with the clang++ CXX in BUILD_DIR. Exits 77
#       (skipped) when CXX is missing or cannot build a libFuzzer program.
#   run_fuzz.sh run BUILD_DIR TARGET CORPUS_DIR SECONDS
#       runs TARGET for SECONDS on a fresh copy of CORPUS_DIR inside BUILD_DIR;
#       a crash, a failed check or a sanitizer report fails the test, and the
#       input that caused it is left in BUILD_DIR/TARGET-work/.
set -u
skip=77

case "${1:-}" in
build)
    cxx=$2 src=$3 out=$4
    mkdir -p "$out"
    if [ -z "$cxx" ] || ! command -v "$cxx" >/dev/null 2>&1; then
        echo "clang++ not found: fuzz targets skipped"
        : > "$out/SKIPPED"
        exit $skip
    fi
    probe="$out/probe"
    mkdir -p "$probe"
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/p.cpp"
    if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >"$probe/log" 2>&1; then
        echo "$cxx cannot link libFuzzer programs (libclang-rt missing?): fuzz targets skipped"
        cat "$probe/log"
        : > "$out/SKIPPED"
        exit $skip
    fi
    rm -f "$out/SKIPPED"
    cmake -S "$src/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" || exit 1
    exec cmake --build "$out" -j8
    ;;
run)
    out=$2 target=$3 corpus=$4 seconds=$5
    if [ -f "$out/SKIPPED" ]; then
        echo "fuzz build skipped: $target not run"
        exit $skip
    fi
    if [ ! -x "$out/$target" ]; then
        echo "$out/$target missing: the fuzz build failed"
        exit 1
    fi
    work="$out/$target-work"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp "$corpus"/* "$work/corpus/" 2>/dev/null
    cd "$work" || exit 1
    # Bounded by time and by runs; one input may take at most 10 s.
    "$out/$target" -max_total_time="$seconds" -runs=5000000 -timeout=10 \
        -rss_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$work/" "$work/corpus"
    rc=$?
    echo "corpus after the run: $(ls corpus | wc -l) inputs"
    exit $rc
    ;;
*)
    echo "usage: $0 build CXX SOURCE_DIR BUILD_DIR | run BUILD_DIR TARGET CORPUS_DIR SECONDS" >&2
    exit 2
    ;;
esac
