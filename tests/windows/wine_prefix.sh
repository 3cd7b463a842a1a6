#!/usr/bin/env bash
# wine_prefix.sh create|remove PREFIX: the private Wine prefix that the windows tests share.
# Everything Wine writes goes there (plus its server socket under /tmp), never into $HOME.
set -euo pipefail

if [ $# -ne 2 ] || { [ "$1" != create ] && [ "$1" != remove ]; }; then
    echo "usage: wine_prefix.sh create|remove PREFIX" >&2
    exit 2
fi

wine_dir=${ZARNE_WINE_DIR:-/usr/lib/wine}
export WINEPREFIX=$2
export WINEDEBUG=-all
# No desktop menu entries, and no offers to install Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export XDG_CACHE_HOME=$WINEPREFIX/cache MESA_SHADER_CACHE_DISABLE=true

case "$1" in
    create)
        "$wine_dir/wineserver" -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        "$wine_dir/wine64" wineboot --init
        "$wine_dir/wineserver" -w
        ;;
    remove)
        "$wine_dir/wineserver" -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
        ;;
esac
