# The built-in flashcp and flash_eraseall on mtdram as the NOR chip of board key 3, next to
# mtd-utils: copies into the whole-chip /dev/mtd0 the way the flash writer makes them (a
# region of odd length at the program partition's offset, and at 0), the erase of the
# config partition /dev/mtd3 and of the whole chip, and the refusals.
# timeout: 240
. /test/lib/lib.sh
. /test/lib/tools.sh

flashcp_suite /dev/mtd0 $((1048576 + 1234)) $((0x570000))
flashcp_errors /dev/mtd0
eraseall_suite /dev/mtd3
eraseall_suite /dev/mtd0

# The flash writer's own example: 1024 bytes from file offset 4096 to 0x70000 of the chip.
randfile $T/pkg 8192
busybox_copy
run ex /tmp/busybox flashcp -g 4096 -l 1024 -o 458752 $T/pkg /dev/mtd0
expect_eq "writer's example: status" $RC 0
dd if=$T/pkg of=$T/want bs=1024 skip=4 count=1 2>/dev/null
check "writer's example: written at 0x70000" same_region /dev/mtd0 458752 $T/want
finish
