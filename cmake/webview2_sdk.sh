#!/usr/bin/env bash
# Restores the WebView2 SDK (the NuGet package packaging/windows/webview2_sdk.csproj names) into
# BUILD_DIR/nuget with dotnet: cmake/webview2_sdk.sh build/windows
# Kept by a stamp of the project file, so later builds start no dotnet. Exits non-zero with the
# reason, one line on standard error, when dotnet is missing or the restore fails (the client's
# output is in BUILD_DIR/nuget/restore.log).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?usage: webview2_sdk.sh BUILD_DIR}"
project=packaging/windows/webview2_sdk.csproj
packages="$build/nuget"
stamp="$packages/restored.sha256"
sum="$(sha256sum "$project" | cut -d' ' -f1)"

[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ] && exit 0
if ! command -v dotnet >/dev/null 2>&1; then
  echo "dotnet is not installed (the WebView2 SDK comes from NuGet through it)" >&2
  exit 1
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
mkdir -p "$packages"
rm -f "$stamp"
# The restore's own files (obj/) go into the build folder, not beside the project file.
log="$packages/restore.log"
if ! dotnet restore "$project" --packages "$packages" \
       -p:BaseIntermediateOutputPath="$(cd "$packages" && pwd)/obj/" >"$log" 2>&1; then
  echo "dotnet restore of the WebView2 SDK failed (its output: $log)" >&2
  exit 1
fi
echo "$sum" >"$stamp"
