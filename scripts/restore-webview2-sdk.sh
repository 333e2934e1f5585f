#!/usr/bin/env bash
# Restores the WebView2 SDK, the NuGet package Microsoft.Web.WebView2, with the registry's
# own client (`dotnet restore` of a throw-away project), checks the package against its
# pinned SHA-512 and copies the headers and the x64 loader of its build/native folder to
# DEST/build/native.
#   usage: scripts/restore-webview2-sdk.sh VERSION WORK_DIR DEST
set -euo pipefail
version=$1 work=$2 dest=$3

# SHA-512 (base64, as NuGet writes it) of each version this project has used.
declare -A pinned=(
  [1.0.2903.40]="pDLSrpyma3xyOGXlw3Aowy7XceBdeJbukZzKLVdPCFvyfnn8PrCLylMn6c456ja0TcOOal8IdQCVONDRU2OGkw=="
)

say() { echo "restore-webview2-sdk: $*" >&2; }
command -v dotnet >/dev/null || {
  say "dotnet is not installed, so the WebView2 SDK cannot be restored."
  exit 1
}
[ -n "${pinned[$version]+set}" ] || {
  say "no pinned checksum for Microsoft.Web.WebView2 $version: add it to ${BASH_SOURCE[0]}."
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
# The project targets the installed SDK's own framework: restoring needs nothing else.
framework="net$(dotnet --version | cut -d. -f1).0"
cat >"$work/webview2-sdk.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>$framework</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
PROJECT
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
if ! dotnet restore "$work/webview2-sdk.csproj" --packages "$work/packages" >"$work/restore.log" 2>&1; then
  cat "$work/restore.log" >&2
  say "dotnet restore of Microsoft.Web.WebView2 $version failed."
  exit 1
fi

package=$work/packages/microsoft.web.webview2/$version
nupkg=$package/microsoft.web.webview2.$version.nupkg
[ -f "$nupkg" ] || {
  say "the restore left no $nupkg."
  exit 1
}
sum=$(openssl dgst -sha512 -binary "$nupkg" | base64 -w0)
if [ "$sum" != "${pinned[$version]}" ]; then
  say "Microsoft.Web.WebView2 $version has SHA-512 $sum, not the pinned ${pinned[$version]}."
  exit 1
fi
[ -f "$package/build/native/include/WebView2.h" ] || {
  say "the package has no build/native/include/WebView2.h."
  exit 1
}
rm -rf "$dest"
mkdir -p "$dest/build/native"
cp -R "$package/build/native/include" "$package/build/native/x64" "$dest/build/native/"
say "Microsoft.Web.WebView2 $version in $dest/build/native"
