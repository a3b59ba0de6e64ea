#!/bin/sh
# Configures the project against stand-in libcurl headers of two versions: one just below the
# oldest libcurl the build needs must be refused, naming the version needed; that oldest one
# must be accepted. Only the version header is a stand-in; nothing is built.
#   check_curl_minimum.sh CMAKE SOURCE_DIR OLDEST BELOW
set -eu
cmake_tool=$1
src=$2
oldest=$3
below=$4
tmp=$(mktemp -d /tmp/ucurl.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

configure() {
    mkdir -p "$tmp/$1/curl"
    printf '#define LIBCURL_VERSION "%s"\n' "$1" > "$tmp/$1/curl/curlver.h"
    "$cmake_tool" -S "$src" -B "$tmp/build-$1" -DUPDATE_TESTS=OFF -DCURL_NO_CURL_CMAKE=ON \
        -DCURL_INCLUDE_DIR="$tmp/$1" > "$tmp/out-$1" 2>&1
}

if configure "$below"; then
    echo "libcurl $below was accepted; the build needs $oldest" >&2
    exit 1
fi
# CMake wraps its message: the lines are joined before the search.
if ! tr -s ' \n' '  ' < "$tmp/out-$below" | grep -q "required is at least \"$oldest\""; then
    echo "libcurl $below was refused without naming $oldest:" >&2
    cat "$tmp/out-$below" >&2
    exit 1
fi
if ! configure "$oldest"; then
    echo "libcurl $oldest was refused:" >&2
    cat "$tmp/out-$oldest" >&2
    exit 1
fi
