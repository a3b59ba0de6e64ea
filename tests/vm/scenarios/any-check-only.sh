# Check-only runs of a local package (`update -local DIR all -check`): a good package passes
# without stopping anything, reporting progress or rebooting; a damaged, foreign or not newer
# one fails with its code and its reason on the console and in the log, and no reboot either.
# A check-only run leaves no progress file: a pass reports no progress, and a failure's "101"
# is removed with the temporary files at the end of the run.
# timeout: 90
. /test/lib/lib.sh

# package | exit status | console text | log text
cases='good|0||Start update process:
badcrc|252|load or update failed!err:-4|update check crc failed.
otherboard|253|load or update failed!err:-3|Board type is not compatible.
sameversion|254|load or update failed!err:-2|Local version bigger than or equal as update version, not need update!'

echo "$cases" | while IFS='|' read -r pkg status console logtext; do
	rm -f /var/log/update.log /tmp/update_rate.log
	clear_reboot_records
	dir=$(pkgdir $pkg)
	run $pkg $UPDATE -local "$dir" all -check
	expect_eq "$pkg: exit status" $RC $status
	[ -n "$console" ] && expect_in "$pkg: console" $T/$pkg.out "$console"
	expect_in "$pkg: log" /var/log/update.log "$logtext"
	expect_in "$pkg: log has the start line" /var/log/update.log "Start update process: $UPDATE -local $dir all -check"
	check "$pkg: no progress file left" test ! -e /tmp/update_rate.log
	check "$pkg: package kept" test -s "$dir/Program.bin"
	# Every run ends by unlocking a NOR chip, which mtdram refuses: that line is the kernel's.
	grep -v '^failed to unlock flash, error ' $T/$pkg.out >$T/$pkg.rest
	[ $status = 0 ] && expect_not_in "$pkg: no failure text" $T/$pkg.rest "failed"
	check "$pkg: applications still running" apps_running
	expect_eq "$pkg: no reboot requested" "$(reboot_requests)" 0
	expect_eq "$pkg: nothing written to /proc/rmc/test" "$(rmc_log)" "0 0:"
	if [ $FAILS != 0 ]; then show $T/$pkg.out; show $T/$pkg.err; show /var/log/update.log; fi
	[ $FAILS = 0 ]
done || FAILS=1
finish
