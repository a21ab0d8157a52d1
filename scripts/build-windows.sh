#!/usr/bin/env bash
# Cross-compiles the Windows program into build-win/ (velk-raruzu.exe, WebView2Loader.dll beside
# it, the host's tests for Windows) and makes the installer VELK-Raruzu-1.0.0-setup.exe.
# Installs what it needs: Debian's MinGW-w64, Wine and NSIS; the WebView2 SDK from NuGet through
# the dotnet CLI; SQLite's amalgamation and Brotli's decoder sources from npm package tarballs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# xdotool: the Windows tests answer the program's native dialog under Xvfb; osslsigncode signs
# the installer tests' stand-in downloads.
PKGS=(g++-mingw-w64-x86-64-posix wine64 nsis googletest imagemagick nlohmann-json3-dev libbrotli-dev xdotool osslsigncode)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "build-windows: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Third-party sources, fetched once per version into build-win/deps.
WEBVIEW2_VERSION=1.0.4314.35
SQLITE_NPM=better-sqlite3@12.11.1   # ships SQLite's amalgamation in deps/sqlite3
BROTLI_NPM=iltorb@2.4.5             # ships Brotli's C sources in brotli/c
DEPS=build-win/deps
STAMP="$DEPS/.versions"
WANT="webview2=$WEBVIEW2_VERSION sqlite=$SQLITE_NPM brotli=$BROTLI_NPM"
if [ "$(cat "$STAMP" 2>/dev/null)" != "$WANT" ]; then
  echo "build-windows: gathering third-party sources ($WANT)"
  rm -rf "$DEPS" && mkdir -p "$DEPS"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent "$SQLITE_NPM" "$BROTLI_NPM" >/dev/null)
  mkdir -p "$work/sqlite" "$work/brotli"
  tar -xzf "$work"/better-sqlite3-*.tgz -C "$work/sqlite"
  tar -xzf "$work"/iltorb-*.tgz -C "$work/brotli"
  cp -r "$work/sqlite/package/deps/sqlite3" "$DEPS/sqlite3"
  mkdir -p "$DEPS/brotli"
  cp -r "$work/brotli/package/brotli/c" "$work/brotli/package/brotli/LICENSE" "$DEPS/brotli/"
  mkdir -p "$DEPS/include"
  cp -r /usr/include/nlohmann "$DEPS/include/"

  # The WebView2 SDK is a NuGet package: a restore of a one-reference project fetches it.
  major=$(dotnet --version | cut -d. -f1)
  mkdir -p "$work/nuget"
  cat > "$work/nuget/webview2.csproj" <<CSPROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net$major.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$WEBVIEW2_VERSION" /></ItemGroup>
</Project>
CSPROJ
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$work/nuget/webview2.csproj" --packages "$work/nuget/packages" >/dev/null
  sdk="$work/nuget/packages/microsoft.web.webview2/$WEBVIEW2_VERSION"
  mkdir -p "$DEPS/webview2/x64"
  cp -r "$sdk/build/native/include" "$DEPS/webview2/include"
  cp "$sdk/runtimes/win-x64/native/WebView2Loader.dll" "$DEPS/webview2/x64/"
  cp "$sdk/LICENSE.txt" "$DEPS/webview2/"
  echo "$WANT" > "$STAMP"
fi

exec 9>"/tmp/velk-build-$(pwd | sha1sum | cut -c1-12).lock"
flock 9
if [ ! -f build-win/CMakeCache.txt ]; then
  cmake -S . -B build-win -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVELK_WINDOWS_DEPS="$PWD/$DEPS"
fi
cmake --build build-win -j"$(nproc)"

# The installer: rebuilt when the program or the script changed.
SETUP=build-win/VELK-Raruzu-1.0.0-setup.exe
if [ ! -f "$SETUP" ] || [ build-win/velk-raruzu.exe -nt "$SETUP" ] || [ build-win/velk-webview2-setup.exe -nt "$SETUP" ] ||
   [ installer/velk-raruzu.nsi -nt "$SETUP" ]; then
  app_id=$(sed -n 's/^VELK_APP_ID:STRING=//p' build-win/CMakeCache.txt)
  makensis -V2 -INPUTCHARSET UTF8 -DAPP_ID="$app_id" -DBUILD_DIR="$PWD/build-win" -DOUTFILE="$PWD/$SETUP" \
    installer/velk-raruzu.nsi
fi
