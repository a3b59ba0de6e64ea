# The built-in flashcp and flash_eraseall on nandsim (board key 0), next to mtd-utils: the
# kernel partition for copies (a region that ends inside a block, at a non-zero offset and at
# 0), the program partition with its two factory-bad blocks for the erase, and the refusals.
# timeout: 240
. /test/lib/lib.sh
. /test/lib/tools.sh

# 3 MiB + 10 KiB: page-aligned as NAND writes must be, ending inside a block and a chunk
flashcp_suite /dev/mtd4 $((3 * 1048576 + 10240)) $((3 * 131072))
flashcp_errors /dev/mtd4
eraseall_suite /dev/mtd5 "$(nand_bad_offsets $((NAND_PROGRAM_START)) $(mtd_size /dev/mtd5))"

# A copy over a bad block stops at the refused erase with the block's address.
b=$(nand_bad_offsets $((NAND_PROGRAM_START)) $(mtd_size /dev/mtd5) | head -1)
randfile $T/img3 $((4096 + 3 * 131072))
run bb /tmp/busybox flashcp -g 4096 -l $((3 * 131072)) -o $((b - 131072)) $T/img3 /dev/mtd5
expect_eq "copy over a bad block: status" $RC 1
expect_in "copy over a bad block: message" $T/bb.err \
	"update: erase error at $(printf 0x%x $b) on /dev/mtd5 ("
check "copy over a bad block: block before it erased" erased /dev/mtd5 $((b - 131072)) 131072
finish
