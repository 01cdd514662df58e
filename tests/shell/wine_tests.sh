#!/usr/bin/env bash
# Runs the Windows test program under Wine: tests/shell/wine_tests.sh build/windows [gtest flags]
# A fresh Wine prefix inside the build folder each run (no display needed; Mono and Gecko are
# not set up), then pellix_tests.exe from the build's bin folder.
set -euo pipefail
build="$(cd "${1:?usage: wine_tests.sh BUILD_DIR [gtest flags]}" && pwd)"
shift

source "$(dirname "$0")/wine_env.sh"

# The HTTP client tests' servers (and one that never answers): Wine programs reach the host's 127.0.0.1.
coproc servers { exec python3 "$(dirname "$0")/http_test_servers.py"; }
read -r port_a port_b port_silent <&"${servers[0]}"
export PELLIX_TEST_HTTP_A="http://127.0.0.1:$port_a" PELLIX_TEST_HTTP_B="http://127.0.0.1:$port_b"
export PELLIX_TEST_SILENT="127.0.0.1:$port_silent"
# Whatever the tests leave running ends with this prefix, and the servers with the script.
trap '"$wineserver" -k >/dev/null 2>&1 || true; kill "$servers_PID" 2>/dev/null || true' EXIT

fresh_wine_prefix

"$wine" "$build/bin/pellix_tests.exe" "$@"
