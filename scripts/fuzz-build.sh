# Sourced by the fuzz scripts that build a libFuzzer target of the project:
# configures a clang build with the fuzz targets (no tests) and builds one.
# Usage: fuzz_build <build-dir> <target>
fuzz_build() {
  if ! command -v clang++ >/dev/null; then
    echo "clang++ not found (apt-get install clang libclang-rt-dev libomp-dev)" >&2
    exit 1
  fi
  cmake -S "$top" -B "$1" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSORA_FUZZ=ON -DTESSORA_TESTS=OFF >/dev/null
  cmake --build "$1" -j 4 --target "$2"
}
