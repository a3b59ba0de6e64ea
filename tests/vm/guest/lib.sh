# Helpers for the scenarios. A scenario is a busybox sh script that sources this file, runs
# its checks and ends with `finish`; its exit status is its verdict.
. /test/lib/board.sh

UPDATE=/usr/bin/update
FAILS=0
T=/run/t

ok() { echo "ok - $*"; }
not_ok() { echo "NOT OK - $*"; FAILS=$((FAILS + 1)); return 1; }
finish() {
	[ "$FAILS" = 0 ] && exit 0
	echo "$FAILS check(s) failed"
	exit 1
}

# check DESCRIPTION COMMAND...: passes when the command succeeds.
check() {
	d=$1
	shift
	if "$@"; then ok "$d"; else not_ok "$d"; fi
}

# expect_eq DESCRIPTION GOT WANT
expect_eq() {
	if [ "$2" = "$3" ]; then ok "$1"; else not_ok "$1: got '$2', want '$3'"; fi
}

# has_line FILE TEXT: FILE has a line that contains TEXT (fixed string).
has() { grep -qF -- "$2" "$1"; }

# expect_in DESCRIPTION FILE TEXT
expect_in() {
	if has "$2" "$3"; then ok "$1"; else
		not_ok "$1: '$3' not in $2"
	fi
}
expect_not_in() {
	if has "$2" "$3"; then not_ok "$1: '$3' found in $2"; else ok "$1"; fi
}

# run NAME COMMAND...: runs a command with stdout in $T/NAME.out, stderr in $T/NAME.err,
# its status in $RC.
run() {
	n=$1
	shift
	"$@" >"$T/$n.out" 2>"$T/$n.err" </dev/null
	RC=$?
}

show() {  # prints the end of a file for the record, indented (progress lines split at \r)
	echo "  --- $1"
	tr '\r' '\n' <"$1" | grep -v '^$' | tail -${2:-12} | cut -c1-160 | sed 's/^/  | /'
}

# Files of random bytes and of erased flash.
randfile() { dd if=/dev/urandom of="$1" bs=1024 count=$(($2 / 1024)) 2>/dev/null
	r=$(($2 % 1024)); [ $r = 0 ] || head -c $r /dev/urandom >>"$1"; }
fffile() { tr '\000' '\377' </dev/zero | head -c "$2" >"$1"; }

# mtd_get VAR DEV ATTR: an attribute of /dev/mtdN from sysfs into VAR, with no command run
# (in an emulated guest every command costs tens of milliseconds, and the helpers below ask often)
mtd_get() { read -r "$1" <"/sys/class/mtd/${2##*/}/$3"; }
# devsize / erasesize of /dev/mtdN from sysfs
mtd_size() { mtd_get v "$1" size; echo "$v"; }
mtd_erasesize() { mtd_get v "$1" erasesize; echo "$v"; }

# readback DEV OFFSET LENGTH OUT: copies a region of a device into a file.
readback() {
	r=$(($2 % 2048))
	dd if="$1" bs=2048 skip=$(($2 / 2048)) count=$(((r + $3 + 2047) / 2048)) 2>/dev/null |
		tail -c +$((r + 1)) | head -c "$3" >"$4"
}

# same_region DEV OFFSET FILE: the device holds FILE at OFFSET.
same_region() {
	readback "$1" "$2" "$(stat -c %s "$3")" "$T/readback"
	cmp -s "$T/readback" "$3"
}

# erased DEV OFFSET LENGTH: the region reads as erased flash.
erased() {
	fffile "$T/ff" "$3"
	readback "$1" "$2" "$3" "$T/readback"
	cmp -s "$T/readback" "$T/ff"
}

# scribble DEV [LENGTH]: fills the device, or its first LENGTH bytes (whole blocks), with
# random data (bad blocks skipped; the data is kept in $T/scribble.data and reused), so that a
# later erase or write shows whether it happened.
scribble() {
	mtd_get blk "$1" erasesize
	if [ -n "$2" ]; then sz=$2; else mtd_get sz "$1" size; fi
	sz=$(((sz + blk - 1) / blk * blk))
	if [ "$(stat -c %s "$T/scribble.data" 2>/dev/null)" != "$sz" ]; then
		dd if=/dev/urandom bs=$blk count=$((sz / blk)) 2>/dev/null >"$T/scribble.data"
	fi
	$MTDUTILS/flash_erase -q "$1" 0 $((sz / blk)) || return 1
	mtd_get kind "$1" type
	if [ "$kind" = nand ]; then
		$MTDUTILS/nandwrite -q -p "$1" "$T/scribble.data"
	else
		dd if="$T/scribble.data" of="$1" bs=$blk 2>/dev/null
	fi
}

# scribble_block DEV OFFSET: fills one erase block with random data.
scribble_block() {
	mtd_get blk "$1" erasesize
	$MTDUTILS/flash_erase -q "$1" "$2" 1 || return 1
	dd if=/dev/urandom bs=$blk count=1 2>/dev/null >"$T/block.data"
	mtd_get kind "$1" type
	if [ "$kind" = nand ]; then
		$MTDUTILS/nandwrite -q -p -s "$2" "$1" "$T/block.data"
	else
		dd if="$T/block.data" of="$1" bs=$blk seek=$(($2 / blk)) 2>/dev/null
	fi
}

# bad blocks of a nandsim partition, as byte offsets within it (hex, 8 digits)
nand_bad_offsets() {  # partition start (bytes), partition size
	for b in $NAND_BAD_BLOCKS; do
		o=$((b * 131072 - $1))
		[ $o -ge 0 ] && [ $o -lt $2 ] && printf '0x%08x\n' $o
	done
}

# Writes a package's sub-image offsets: the n-th FileStruct's length and offset.
pkg_entry() {  # package, index -> "length offset"
	od -A n -t u4 -j $((2052 + $2 * 144 + 128)) -N 8 "$1"
}

# The program copy that the flash writer runs the built-in tools from.
busybox_copy() { cp "$UPDATE" /tmp/busybox && chmod 755 /tmp/busybox; }

# reboot_requests: number of SIGTERMs process 1 received since the scenario started.
reboot_requests() { wc -l </run/vm/reboot.log | tr -d ' '; }
# forget the reboot requests and what /proc/rmc/test received
clear_reboot_records() { : >/run/vm/reboot.log; echo 1 >$SIMPARAM/rmc_log; }
rmc_log() { cat $SIMPARAM/rmc_log; }

# pkgdir NAME: a fresh copy of the test package NAME; prints its directory.
pkgdir() {
	mkdir -p "$T/pkg/$1"
	cp /test/pkg/"$1"/Program.bin "$T/pkg/$1/"
	echo "$T/pkg/$1"
}

# The applications the recorder runs; an update stops them, a check-only run does not.
apps_running() {
	for app in daemon core; do pidof "$app" >/dev/null || return 1; done
}
