# The simulated recorder itself: /proc entries, identity files, flash layout, stand-in tools
# and the init's record of reboot requests, checked without the program.
# timeout: 60
. /test/lib/lib.sh

expect_eq "/proc/board_type" "$(cat /proc/board_type)" "$BOARD_TYPE"
expect_eq "/proc/uboot_rev" "$(cat /proc/uboot_rev)" "$UBOOT_REV"
printf %s QRM-N1000-K7 >$SIMPARAM/board_type
expect_eq "board type changed at run time" "$(cat /proc/board_type)" QRM-N1000-K7
expect_in "/proc/nvram serial" /proc/nvram "DEVICE_SERIAL_NUMBER:$NVRAM_SERIAL"
expect_eq "/proc/nvram MAC via grep" "$(cat /proc/nvram | grep MAC_ADDRESS)" "MAC_ADDRESS:$NVRAM_MAC"
check "/proc/nvram refuses a second writer" sh -c '! echo x 2>/dev/null >/proc/nvram'
expect_in "/.version" /.version "PUB:$DEV_PUB"
check "devcap.xml present" test -s /var/devcap/devcap.xml

printf r >/proc/rmc/test
expect_eq "/proc/rmc/test records" "$(rmc_log)" "1 1:r"
echo 1 >$SIMPARAM/rmc_log

kill -TERM 1
sleep 1
expect_eq "init records SIGTERM" "$(reboot_requests)" 1

for app in daemon core guiagent; do
	check "stand-in $app runs" sh -c "pidof $app >/dev/null"
done

case $VM_BOARD in
nand)
	i=0
	for p in $NAND_PARTS; do
		IFS=: read -r name off size <<X
$p
X
		expect_eq "mtd$i is $name" "$(cat /sys/class/mtd/mtd$i/name) $(mtd_size /dev/mtd$i)" "$name $((size))"
		i=$((i + 1))
	done
	total=0
	for i in 0 1 2 3 4 5 6 7; do total=$((total + $(mtd_size /dev/mtd$i))); done
	expect_eq "chip" "$total $(mtd_erasesize /dev/mtd5) $(cat /sys/class/mtd/mtd5/writesize) $(cat /sys/class/mtd/mtd5/type)" \
		"134217728 131072 2048 nand"
	$MTDUTILS/flash_erase /dev/mtd5 0 0 >$T/erase.out 2>&1
	for o in $(nand_bad_offsets $((NAND_PROGRAM_START)) $(mtd_size /dev/mtd5)); do
		expect_in "factory bad block at $o" $T/erase.out "Skipping bad block at ${o#0x}"
	done
	# The stand-in nandwrite takes both forms of the flash writer and skips the bad blocks.
	randfile $T/pkg 300000
	for form in -p -o; do
		$MTDUTILS/flash_erase -q /dev/mtd4 0 0
		check "nandwrite $form form" /usr/sbin/nandwrite $form /dev/mtd4 -g 4096 -l 200704 -m $T/pkg
		dd if=$T/pkg bs=4096 skip=1 count=49 2>/dev/null >$T/want
		check "nandwrite $form wrote the region" same_region /dev/mtd4 0 $T/want
	done
	check "nandwrite refuses another form" sh -c '! /usr/sbin/nandwrite -p /dev/mtd4 $0 2>/dev/null' $T/pkg
	expect_eq "nandwrite calls recorded" "$(wc -l </run/vm/nandwrite.log)" 3
	;;
nor)
	expect_eq "chip" "$(mtd_size /dev/mtd0) $(mtd_erasesize /dev/mtd0) $(cat /sys/class/mtd/mtd0/type)" \
		"33554432 65536 ram"
	expect_eq "mtd3 is config" "$(cat /sys/class/mtd/mtd3/name) $(mtd_size /dev/mtd3)" "config 1900544"
	expect_eq "mtd11 is program_slave" "$(cat /sys/class/mtd/mtd11/name)" program_slave
	;;
esac
finish
