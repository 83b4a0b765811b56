#!/usr/bin/env bash
# Makes the Windows x64 package from the Windows build (scripts/test-windows.sh
# configures it) and leaves it as
#   <build>/NeluFTDAPI-<version>-win64.zip
# holding one folder NeluFTDAPI-<version>-win64/ with bin/ (the DLL, the tools
# and the example clients), lib/ (NeluFTDAPI.lib for Visual Studio,
# libNeluFTDAPI.dll.a for MinGW-w64, the CMake package in lib/cmake/NeluFTDAPI),
# include/, examples/ (sources), doc/ (the message catalogue) and
# README-windows.txt. What goes in is the build's install rules
# (cmake/NeluWindows.cmake lists the tools); the binaries are stripped of
# their debug information.
#   scripts/package-windows.sh [build dir, default build/windows]
# The last line of the output is the zip's path.
set -euo pipefail
fail() {
    echo "package-windows.sh: $*" >&2
    exit 1
}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" 2>/dev/null && pwd) || fail "no build directory ${1:-$root/build/windows}"
[ -f "$build/CMakeCache.txt" ] || fail "$build is not configured (run scripts/test-windows.sh)"
grep -q '^CMAKE_SYSTEM_NAME:.*=Windows$' "$build/CMakeCache.txt" 2>/dev/null ||
    grep -q 'toolchain-mingw64.cmake' "$build/CMakeCache.txt" ||
    fail "$build is not a Windows build"
command -v zip >/dev/null || fail "zip is missing (package zip)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
name=NeluFTDAPI-$version-win64
zipfile=$build/$name.zip

ninja -C "$build" >"$build/package.build.log" 2>&1 ||
    { tail -n 40 "$build/package.build.log"; fail "the Windows build failed"; }

stage=$build/package
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build" --prefix "$stage/$name" --strip >"$build/package.install.log" 2>&1 ||
    { cat "$build/package.install.log"; fail "installing into $stage/$name failed"; }

# What every package must hold; the rest (further tools, headers and
# examples) comes as the build has it.
required=(
    bin/NeluFTDAPI.dll
    bin/nelu-gwsim.exe
    bin/nelu-catalog.exe
    bin/trading_client.exe
    lib/NeluFTDAPI.lib
    lib/libNeluFTDAPI.dll.a
    lib/cmake/NeluFTDAPI/NeluFTDAPIConfig.cmake
    lib/cmake/NeluFTDAPI/NeluFTDAPIConfigVersion.cmake
    lib/cmake/NeluFTDAPI/NeluFTDAPITargets.cmake
    include/NeluFTDAPI.h
    include/NeluFTDAPI.hpp
    include/NeluFTDCatalog.h
    examples/CMakeLists.txt
    examples/trading_client.c
    README-windows.txt
    doc/catalog.md
)
for f in "${required[@]}"; do
    [ -f "$stage/$name/$f" ] || fail "the package lacks $f"
done
# Windows line ends for the text a user opens first.
sed -i 's/\r*$/\r/' "$stage/$name/README-windows.txt"

rm -f "$zipfile"
(cd "$stage" && zip -q -r -X "$zipfile" "$name") || fail "zip failed"
echo "== $(cd "$stage/$name" && find . -type f | wc -l) files in $zipfile ($(du -k "$zipfile" | cut -f1) KB)" >&2
echo "$zipfile"
