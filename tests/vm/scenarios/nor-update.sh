# Whole updates on the NOR board (a key-3 build on mtdram): everything goes through the
# whole-chip /dev/mtd0 at the sub-images' flash offsets, the slave board's images too. Every
# partition is filled with random data first; afterwards each written one holds its sub-image,
# erased to the end of the image's last block and its old data after that, and every other
# partition still holds its data.
# timeout: 300
. /test/lib/lib.sh
. /test/lib/update.sh

dir=$(pkgdir good)
fill_parts
run all $UPDATE -local "$dir" all -w
expect_eq "all: exit status" $RC 0
expect_flash "$dir/Program.bin" "3 4 5 12 13"
for text in "update uImage......" "update slave uImage......" "update slave program......" \
	"/tmp/busybox flashcp -g" "Write flash over." "done!"; do
	expect_in "all: console: $text" $T/all.out "$text"
done
expect_not_in "all: no slave u-boot in an all run" $T/all.out "loading slave u-boot.bin...."
expect_eq "all: last progress" "$(cat /tmp/update_rate.log)" 100
[ $FAILS = 0 ] || { show $T/all.out 30; show /var/log/update.log 40; }

# u-boot: the master's and the slave board's.
fill_parts
run uboot $UPDATE -local "$dir" uboot -w
expect_eq "uboot: exit status" $RC 0
expect_flash "$dir/Program.bin" "0 11"
expect_in "uboot: console" $T/uboot.out "loading slave u-boot.bin...."
[ $FAILS = 0 ] || show $T/uboot.out 30
finish
