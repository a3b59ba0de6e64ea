# A package larger than 2 GiB whose program image lies above 2 GiB: a sparse copy of the good
# package on the recorder's RAM file system, with the program image once more at 2 GiB + 1 MiB
# and its table entry pointing there. A 32-bit build opens, measures and hands over such a
# package only with 64-bit file offsets (without them the armhf program refused it, "Value too
# large for defined data type", before any erase). `update -local DIR program -w -f` writes it (forced:
# the head's CRC no longer covers what the file holds, and reading 2 GiB of holes would only cost
# time), and only the program partition changes.
# timeout: 180
. /test/lib/lib.sh
. /test/lib/update.sh

good=/test/pkg/good/Program.bin
dir=$T/pkg/big
mkdir -p $dir
cp $good $dir/
AT=$((0x80100000))
sub_image $good 4 $T/program
dd if=$T/program of=$dir/Program.bin bs=1048576 seek=$((AT / 1048576)) conv=notrunc 2>/dev/null
# the entry's offset word, little-endian
le32() {
	for s in 0 8 16 24; do printf '\\%03o' $((($1 >> s) & 255)); done
}
printf "$(le32 $AT)" | dd of=$dir/Program.bin bs=1 seek=$((2052 + 4 * 144 + 132)) conv=notrunc 2>/dev/null
expect_eq "the entry points above 2 GiB" "$(pkg_entry $dir/Program.bin 4 | tr -s ' ' | sed 's/^ //')" \
	"$(stat -c %s $T/program) $AT"
check "the package is larger than 2 GiB" test "$(stat -c %s $dir/Program.bin)" -gt $((0x80000000))
# The device's nandwrite (the stand-in over Debian's) reads the image there, so that a failure
# below is the updater's.
$MTDUTILS/flash_erase -q /dev/mtd5 0 16
check "nandwrite reads above 2 GiB" /usr/sbin/nandwrite -p /dev/mtd5 -g $AT -l "$(stat -c %s $T/program)" \
	-m $dir/Program.bin
good_blocks /dev/mtd5 "$(stat -c %s $T/program)" $T/written
check "nandwrite wrote the image (around the bad blocks)" cmp -s $T/written $T/program
: >/run/vm/nandwrite.log

fill_parts
run big $UPDATE -local $dir program -w -f
expect_eq "exit status" $RC 0
# the image is the good package's program image, so that package tells what the flash holds
expect_flash $good 4
expect_in "the writer's read offset" /run/vm/nandwrite.log "-g $AT -l $(stat -c %s $T/program) "
expect_in "done" $T/big.out "done!"
[ $FAILS = 0 ] || { show $T/big.out 20; show /var/log/update.log 30; }
finish
