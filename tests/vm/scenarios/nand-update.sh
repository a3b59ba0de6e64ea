# Whole updates on the NAND board (key 0): `update -local DIR all` with and without -w, and each
# single image. Every partition is filled with random data first; afterwards each written
# partition holds its sub-image (read back around the program partition's factory-bad blocks)
# with erased flash after it, and every other partition still holds its data.
# timeout: 420
. /test/lib/lib.sh
. /test/lib/update.sh

dir=$(pkgdir good)

# A whole update with the reboot.
fill_parts
run all $UPDATE -local "$dir" all
expect_eq "all: exit status" $RC 0
expect_flash "$dir/Program.bin" "3 4 5"
expect_eq "all: last progress" "$(cat /tmp/update_rate.log)" 100
for text in "update uImage......" "update program......" "update web oem activex & logo......" \
	"Write flash over." "done!" "Update success. System reboot now..."; do
	expect_in "all: console: $text" $T/all.out "$text"
done
for text in "Start update process: $UPDATE -local $dir all" "rm oem " "customization length: 0." \
	"/usr/sbin/nandwrite -p /dev/mtd4 -g" "/usr/sbin/nandwrite -o /dev/mtd5 -g" "done!"; do
	expect_in "all: log: $text" /var/log/update.log "$text"
done
expect_eq "all: three reboot requests" "$(reboot_requests)" 3
expect_eq "all: \"r\" written to /proc/rmc/test" "$(rmc_log)" "1 1:r"
check "all: applications stopped" sh -c '! pidof daemon >/dev/null && ! pidof core >/dev/null'
check "all: temporary package removed" test ! -e /tmp/Program.bin
check "all: the local package kept" test -s "$dir/Program.bin"
expect_eq "all: nandwrite runs" "$(wc -l </run/vm/nandwrite.log)" 3
[ $FAILS = 0 ] || { show $T/all.out 30; show /var/log/update.log 40; }

# The same without the reboot. Each run from here on starts from a fill of what the run before
# it wrote (the other partitions still hold their fill, as the run before checked).
clear_reboot_records
fill_parts /dev/mtd4 /dev/mtd5 /dev/mtd6
run wait $UPDATE -local "$dir" all -w
expect_eq "all -w: exit status" $RC 0
expect_flash "$dir/Program.bin" "3 4 5"
expect_not_in "all -w: no reboot text" $T/wait.out "reboot"
expect_eq "all -w: no reboot request" "$(reboot_requests)" 0

# Single images: only that partition changes. A first stage carries the replace bit, so the
# u-boot run asks no confirmation.
written="/dev/mtd4 /dev/mtd5 /dev/mtd6"
for case in "uImage 3 /dev/mtd4" "program 4 /dev/mtd5" "activex 5 /dev/mtd6" "uboot 0 /dev/mtd1"; do
	set -- $case
	fill_parts $written
	run $1 $UPDATE -local "$dir" $1 -w
	expect_eq "$1: exit status" $RC 0
	expect_flash "$dir/Program.bin" "$2"
	written=$3
	[ $FAILS = 0 ] || { show $T/$1.out 30; break; }
done

# config: remounted read-only, then only erased.
fill_parts $written
run config $UPDATE -local "$dir" config -w
expect_eq "config: exit status" $RC 0
check "config: partition erased" erased /dev/mtd3 0 "$(fill_len /dev/mtd3)"
for p in $PARTS; do
	[ "${p%%:*}" = /dev/mtd3 ] || check "config: ${p%%:*} kept its data" kept "${p%%:*}"
done
expect_in "config: console" $T/config.out "remount config mtd as read-only"
expect_in "config: console" $T/config.out "loading config...."
expect_not_in "config: no nandwrite for config" /run/vm/nandwrite.log /dev/mtd3
finish
