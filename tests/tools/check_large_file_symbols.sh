#!/bin/sh
# Fails when an object calls a file function in its 32-bit-offset form. On a 32-bit target a
# build with 64-bit file offsets calls open64, lseek64, fstat64 and so on; a plain "open" there
# means a source was compiled without them, and files past 2 GiB (or offsets beyond) fail.
#   check_large_file_symbols.sh NM FILE...
set -eu
nm_tool=$1
shift
forbidden=" open openat creat lseek fstat stat lstat fstatat fopen freopen tmpfile fseeko ftello \
fgetpos fsetpos mkstemp mkostemp mkstemps mkostemps ftruncate truncate pread pwrite preadv \
pwritev mmap statfs fstatfs statvfs fstatvfs readdir scandir alphasort glob getrlimit setrlimit \
prlimit fcntl lockf posix_fallocate posix_fadvise fallocate sendfile ftw nftw "
status=0
for file in "$@"; do
    # One "where symbol" line per undefined symbol; an archive names each member in a line
    # "member.o:" before its symbols, and a version suffix ("@GLIBC_2.4") is dropped.
    found=$("$nm_tool" -u "$file" | awk -v file="$file" -v forbidden="$forbidden" '
        /:$/ { member = substr($0, 1, length($0) - 1); next }
        $1 == "U" {
            sym = $2
            sub(/@.*/, "", sym)
            if (index(forbidden, " " sym " ") > 0) {
                print (member == "" ? file : file "(" member ")") ": calls " sym \
                    ", not its 64-bit-offset form"
            }
        }')
    if [ -n "$found" ]; then
        echo "$found" >&2
        status=1
    fi
done
exit $status
