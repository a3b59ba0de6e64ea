# What an operator sees: the recorder's identity, then a whole update from a local package with
# its console output, the progress file as it changes and the log; the flash read back against
# the package's images; the reboot requests process 1 received; the version the new firmware
# reports. First a damaged package is refused by a check-only run.
. /test/lib/lib.sh
. /test/lib/update.sh

say() { printf '\n\033[1m%s\033[0m\n' "$*"; }

# Shows each new content of the progress file while a run goes on, as a progress display would.
watch_progress() {
	last=
	while :; do
		now=$(cat /tmp/update_rate.log 2>/dev/null)
		if [ "$now" != "$last" ]; then
			[ -n "$now" ] && printf '\033[36m[/tmp/update_rate.log: %s]\033[0m\n' "$now"
			last=$now
		fi
		usleep 20000
	done
}
prompt() { printf '\033[1mrecorder# %s\033[0m\n' "$*"; sh -c "$*"; echo "(exit status $?)"; }

mkdir -p /mnt/usb /mnt/usb-damaged
cp /test/pkg/good/Program.bin /mnt/usb/
cp /test/pkg/badcrc/Program.bin /mnt/usb-damaged/
pkg=/mnt/usb/Program.bin

say "The simulated recorder: board $BOARD_TYPE, firmware $DEV_PUB, NAND flash:"
prompt "cat /proc/mtd"
prompt "update -version"

say "A damaged package is refused (check-only run: nothing is stopped or written):"
prompt "update -local /mnt/usb-damaged all -check"
rm -f /var/log/update.log

say "A whole update from a USB stick (the partitions hold other data before):"
fill_parts >/dev/null
watch_progress &
watcher=$!
prompt "update -local /mnt/usb all"
sleep 0.2
kill $watcher

say "The flash read back against the package's images:"
for p in "/dev/mtd4 3 kernel" "/dev/mtd5 4 program" "/dev/mtd6 5 web/ActiveX and logo" "/dev/mtd1 0 u-boot"; do
	set -- $p
	dev=$1 idx=$2
	shift 2
	if holds_image $dev $pkg $idx; then
		echo "$dev ($*): holds sub-image $idx, $(stat -c %s $T/sub) bytes, erased after it"
	elif kept $dev; then
		echo "$dev ($*): not selected, still holds its old data"
	else
		echo "$dev ($*): DIFFERS"
	fi
done
say "The log:"
prompt "cat /var/log/update.log"
say "Reboot requests received by process 1: $(reboot_requests) (then \"$(rmc_log | cut -d: -f2)\" to /proc/rmc/test)"

# The new firmware's identity, as the rebooted recorder would report it.
new_pub=$(head -c 256 $pkg | cut -d'$' -f3)
new_inn=$(head -c 256 $pkg | cut -d'$' -f1)
printf 'PUB:%s\nINN:%s\nBUILD:%s %s\n' "$new_pub" "$new_inn" "$DEV_BUILD_DATE" "$DEV_BUILD_TIME" >/.version
say "After the reboot the recorder reports the new firmware:"
prompt "update -version"

