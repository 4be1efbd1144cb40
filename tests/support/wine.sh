# The Wine the Windows edition's tests run under, for the test stages, sourced by them.
# prepare_wine BUILD: for the configured cross-build folder BUILD, a prefix of its own under
# it (made when missing), windows without a display, quiet output and no menu entries or
# file associations written into $HOME. Exports WINEPREFIX and the rest; sets `wine` to the
# Wine the toolchain file found for the tests (CMAKE_CROSSCOMPILING_EMULATOR) and
# `wineserver` to its server. Returns 1 when there is no Wine.
prepare_wine() {
  local build=$1
  export WINEPREFIX="$PWD/$build/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
  wine=$(sed -n 's/^RDPBATCH_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
  if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    echo "No Wine found for the Windows tests (install-deps.sh test installs it)" >&2
    return 1
  fi
  # Its server: beside it, on PATH, or where Debian keeps Wine's programs.
  wineserver=$(dirname "$wine")/wineserver
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 "$wine" wineboot -i >/dev/null 2>&1
    timeout 60 "$wineserver" -w
  fi
  timeout 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  timeout 60 "$wineserver" -w
}
