# The NOR housekeeping of a real pass on mtdram (board key 3): a config-only local update with
# "-w" unlocks the whole-chip /dev/mtd0 and asks the kernel to recover its write protection.
# Debian's kernel refuses both (mtdram has no lock, and request 27 is the device kernel's own),
# so the pass pauses the display and core applications around the register-level recovery,
# which this build's bus refuses at once, and goes on: the jffs2 collectors of the twelve
# partitions are stopped by name, the config partition is erased, and the end of the run
# unlocks the chip once more and does not reboot.
# The update stops daemon and core with SIGTERM before its passes; the core watched here
# outlives that signal, as a core still shutting down would, so that its pause shows too.
# timeout: 120
. /test/lib/lib.sh

state() { sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -c1; }  # S, T (stopped), ...

printf '#!/bin/sh\ntrap "" TERM\nwhile :; do sleep 1; done\n' >$T/core
chmod 755 $T/core
$T/core </dev/null >/dev/null 2>&1 &
core=$!
gui=$(pidof guiagent)
check "guiagent runs" test -n "$gui"
sleep 0.2

# The states of guiagent and of the core, sampled while the update runs.
(while :; do echo "$(state $gui) $(state $core)"; usleep 50000; done) >$T/states 2>/dev/null &
poller=$!
scribble /dev/mtd3 65536
dir=$(pkgdir good)
run upd $UPDATE -local "$dir" config -w
kill $poller

expect_eq "exit status" $RC 0
expect_eq "MEMUNLOCK refused by the kernel, in the pass and at the end of the run" \
	"$(grep -c 'failed to unlock flash, error Operation not supported' $T/upd.out)" 2
expect_not_in "no unlock success" $T/upd.out "unlock flash success!"
expect_in "recovery request refused by the kernel (log)" /var/log/update.log \
	"failed to recover flash from kernel, try user recover error Inappropriate ioctl for device!"
expect_in "register access unavailable in this build" $T/upd.out \
	"SPI flash register access is not available in this build"
expect_in "register-level recovery failed (log)" /var/log/update.log "Failed to recover flash from update"
expect_not_in "the recovery's own messages stay in the log" $T/upd.out "recover flash"
for i in 0 11; do
	expect_in "collector of mtd$i stopped" $T/upd.out "kill cmd killall -9 jffs2_gcd_mtd$i"
done
expect_not_in "no collector beyond mtd11" $T/upd.out "jffs2_gcd_mtd12"
check "the pass went on: config partition erased" erased /dev/mtd3 0 65536
expect_in "the run went on to its end" /var/log/update.log "done!"
expect_eq "no reboot requested" "$(reboot_requests)" 0

check "guiagent and core were stopped together" grep -q '^T T$' $T/states
check "guiagent running again" test "$(state $gui)" != T -a -n "$(state $gui)"
check "core running again" test "$(state $core)" != T -a -n "$(state $core)"
if [ $FAILS != 0 ]; then show $T/upd.out 40; show /var/log/update.log 40; show $T/states 5; fi

kill -9 $core
wait $core 2>/dev/null
finish
