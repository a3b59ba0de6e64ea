# Updates the NAND board must refuse before anything is erased: a damaged package, another
# board's package, an image larger than its partition, an entry past the end of the package
# (also ends that 32-bit arithmetic would wrap or turn negative: offsets and lengths near 2^31
# and 2^32), and a package path the flash tools cannot take as one word. Nothing on flash
# changes, the run fails with its reason, and the device reboots as after any failed update.
# timeout: 300
. /test/lib/lib.sh
. /test/lib/update.sh

fill_parts
# package | exit status | console text
cases='badcrc|252|update check crc failed.
otherboard|253|Board type is not compatible.
toolong|255|cannot write web oem activex & logo: length 6291456 exceeds the
pastend|255|cannot write program: offset
near2g|255|cannot write uImage: offset 2147479552 and length 8192 end past the
at2g|255|cannot write program: offset 2147483648 and length 1054720 end past the
wrap4g|255|cannot write web oem activex & logo: offset 4294963200 and length 8192 end past the
len4g|255|and length 4294967295 end past the
blank|255|cannot write uImage: the package path'
echo "$cases" | while IFS='|' read -r pkg status text; do
	clear_reboot_records
	if [ $pkg = blank ]; then
		dir="$T/pkg/with blank"
		mkdir -p "$dir"
		cp /test/pkg/good/Program.bin "$dir/"
	else
		dir=$(pkgdir $pkg)
	fi
	# The run has failed before the reboot's three rounds of sleep (6, 2 and 1 s): the flash is
	# read back meanwhile, and the writer's record is looked at again once the run has ended.
	$UPDATE -local "$dir" all -w >$T/$pkg.out 2>$T/$pkg.err </dev/null &
	upd=$!
	n=0
	while ! has $T/$pkg.out "Update failed. System reboot soon..." && kill -0 $upd 2>/dev/null &&
		[ $n -lt 600 ]; do
		usleep 50000
		n=$((n + 1))
	done
	expect_unchanged
	wait $upd
	RC=$?
	expect_eq "$pkg: exit status" $RC $status
	expect_in "$pkg: reason" $T/$pkg.out "$text"
	expect_in "$pkg: failure" $T/$pkg.out "Update failed. System reboot soon..."
	expect_eq "$pkg: progress file" "$(cat /tmp/update_rate.log)" 101
	expect_eq "$pkg: nothing written" "$(wc -l </run/vm/nandwrite.log)" 0
	sleep 0.5
	expect_eq "$pkg: the device reboots" "$(reboot_requests)" 3
	if [ $FAILS != 0 ]; then show $T/$pkg.out 20; show /var/log/update.log 20; fi
	[ $FAILS = 0 ]
done || FAILS=1
finish
