#!/usr/bin/env bash
# Builds the Windows (mingw-w64, x86-64) libraries of the host into build/windows-deps/
# (or $TOLVA_WINDOWS_DEPS), for host/cmake/mingw-w64-x86_64.cmake:
#   - libjpeg-turbo and Brotli from Debian's source packages (checksums pinned below), the
#     same versions and patches as the Linux build's, so the JPEG output is the same;
#   - GoogleTest from Debian's sources in /usr/src/googletest;
#   - the header-only nlohmann-json, spdlog and fmt, copied from Debian's packages;
#   - the WebView2 SDK (headers and loader) restored from NuGet with `dotnet restore`.
# Each part is redone only when its inputs change. Nothing here is committed.
#   usage: scripts/windows-deps.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

deps=${TOLVA_WINDOWS_DEPS:-$repo/build/windows-deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
jobs=${JOBS:-2}
toolchain=$repo/host/cmake/mingw-w64-x86_64.cmake
work=$deps/work
downloads=$deps/downloads
stamps=$deps/stamps
mkdir -p "$work" "$downloads" "$stamps"
rm -f "$deps/ready"

debian_pool=${DEBIAN_POOL:-http://deb.debian.org/debian/pool/main}

JPEG_VERSION=2.1.5
JPEG_DEBIAN=2.1.5-2
JPEG_ORIG_SHA256=254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c
JPEG_DEBIAN_SHA256=cdb2433c2f7101345c1ffa14efb943787c675b86354691a32490845fe4bc9237
BROTLI_VERSION=1.0.9
BROTLI_DEBIAN=1.0.9-2
BROTLI_ORIG_SHA256=f9e8d81d0405ba66d181529af42a3354f838c939095ff99930da6aa9cdf6fe46
BROTLI_DEBIAN_SHA256=ab81b1db852c8d01e0fa5b0b650bb486f32a232b35336828423af50af6fecca0
WEBVIEW2_VERSION=${WEBVIEW2_VERSION:-1.0.2903.40}

say() { echo "windows-deps: $*" >&2; }
die() {
  say "$*"
  exit 1
}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-windres cmake curl \
  sha256sum nasm; do
  command -v "$tool" >/dev/null || die "$tool is missing: install the packages in scripts/debian-packages.txt (make setup)."
done

# The compilers' identity goes into every stamp: a new toolchain rebuilds everything.
compilers=$(x86_64-w64-mingw32-g++-posix --version | head -n 1)

# done_for NAME KEY: true when NAME was last built from KEY.
done_for() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]; }
mark_done() { echo "$2" >"$stamps/$1"; }

# fetch URL SHA256: the file in $downloads, checked against its pinned checksum.
fetch() {
  local url=$1 sum=$2 file
  file=$downloads/$(basename "$url")
  if [ ! -f "$file" ] || ! echo "$sum  $file" | sha256sum --check --status; then
    say "downloading $url"
    curl -fsSL --retry 3 -o "$file.part" "$url"
    echo "$sum  $file.part" | sha256sum --check --status || die "$url does not have the pinned checksum $sum."
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# unpack_debian NAME VERSION DEBIAN_VERSION ORIG_SHA DEBIAN_SHA POOL_DIR: the upstream
# sources with Debian's patches applied, in $work/NAME.
unpack_debian() {
  local name=$1 version=$2 debian=$3 orig_sha=$4 debian_sha=$5 pool=$6 orig packaging
  orig=$(fetch "$debian_pool/$pool/${name}_${version}.orig.tar.gz" "$orig_sha")
  packaging=$(fetch "$debian_pool/$pool/${name}_${debian}.debian.tar.xz" "$debian_sha")
  rm -rf "$work/$name"
  mkdir -p "$work/$name"
  tar -xzf "$orig" -C "$work/$name" --strip-components=1
  tar -xJf "$packaging" -C "$work/$name"
  if [ -f "$work/$name/debian/patches/series" ]; then
    while read -r patch _; do
      case $patch in '' | '#'*) continue ;; esac
      patch -d "$work/$name" -p1 --quiet <"$work/$name/debian/patches/$patch"
    done <"$work/$name/debian/patches/series"
  fi
}

# cmake_build SOURCE BUILD [CMAKE ARGUMENTS...]: configure, build and install into $deps.
cmake_build() {
  local source=$1 build=$2
  shift 2
  rm -rf "$build"
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTOLVA_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@" >"$build.log" 2>&1 ||
    {
      cat "$build.log" >&2
      die "configuring $source failed."
    }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 && cmake --install "$build" >>"$build.log" 2>&1 ||
    {
      tail -n 60 "$build.log" >&2
      die "building $source failed (log: $build.log)."
    }
}

# ---- libjpeg-turbo: the TurboJPEG API, static, with its SIMD code as on Debian's amd64 build.
key="$JPEG_DEBIAN $JPEG_ORIG_SHA256 $JPEG_DEBIAN_SHA256 $compilers"
if ! done_for libjpeg-turbo "$key"; then
  say "libjpeg-turbo $JPEG_DEBIAN"
  unpack_debian libjpeg-turbo "$JPEG_VERSION" "$JPEG_DEBIAN" "$JPEG_ORIG_SHA256" "$JPEG_DEBIAN_SHA256" libj/libjpeg-turbo
  cmake_build "$work/libjpeg-turbo" "$work/libjpeg-turbo-build" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
  [ -f "$deps/lib/libturbojpeg.a" ] || die "libjpeg-turbo built no libturbojpeg.a."
  mark_done libjpeg-turbo "$key"
fi

# ---- Brotli: decoder and encoder, static.
key="$BROTLI_DEBIAN $BROTLI_ORIG_SHA256 $BROTLI_DEBIAN_SHA256 $compilers"
if ! done_for brotli "$key"; then
  say "brotli $BROTLI_DEBIAN"
  unpack_debian brotli "$BROTLI_VERSION" "$BROTLI_DEBIAN" "$BROTLI_ORIG_SHA256" "$BROTLI_DEBIAN_SHA256" b/brotli
  cmake_build "$work/brotli" "$work/brotli-build" -DBROTLI_DISABLE_TESTS=ON
  [ -f "$deps/lib/libbrotlidec-static.a" ] || die "brotli built no libbrotlidec-static.a."
  mark_done brotli "$key"
fi

# ---- GoogleTest (with GoogleMock) from Debian's sources.
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || true)
[ -n "$gtest_version" ] && [ -d /usr/src/googletest ] || die "the Debian package googletest is missing."
key="$gtest_version $compilers"
if ! done_for googletest "$key"; then
  say "googletest $gtest_version"
  cmake_build /usr/src/googletest "$work/googletest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  mark_done googletest "$key"
fi

# ---- Header-only libraries, as Debian packages them.
headers_key=""
for pkg in nlohmann-json3-dev libspdlog-dev libfmt-dev; do
  version=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null || true)
  [ -n "$version" ] || die "the Debian package $pkg is missing."
  headers_key="$headers_key $pkg=$version"
done
if ! done_for headers "$headers_key"; then
  say "headers:$headers_key"
  mkdir -p "$deps/include"
  for dir in nlohmann spdlog fmt; do
    rm -rf "${deps:?}/include/$dir"
    cp -R "/usr/include/$dir" "$deps/include/$dir"
  done
  mark_done headers "$headers_key"
fi

# ---- The WebView2 SDK from NuGet: the package's build/native folder in $deps/webview2.
# Optional: without it the build says so and the page host is compiled without WebView2.
key="$WEBVIEW2_VERSION"
if ! done_for webview2 "$key"; then
  rm -rf "$deps/webview2"
  if bash scripts/restore-webview2-sdk.sh "$WEBVIEW2_VERSION" "$work/webview2-restore" "$deps/webview2"; then
    mark_done webview2 "$key"
  else
    say "the WebView2 SDK $WEBVIEW2_VERSION could not be restored; zenlark.exe will be built without its page host."
  fi
fi

touch "$deps/ready"
say "ready in $deps"
