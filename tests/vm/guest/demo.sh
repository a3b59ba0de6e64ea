# What an operator sees: the recorder's identity, then an update run from a local package with
# its console output, the progress file and the log. A damaged package follows to show a failed
# run. Until the flash engine writes images, the runs are check-only runs.
. /test/lib/lib.sh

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
watch_progress &
watcher=$!
prompt() { printf '\033[1mrecorder# %s\033[0m\n' "$*"; sh -c "$*"; echo "(exit status $?)"; }

mkdir -p /mnt/usb /mnt/usb-damaged
cp /test/pkg/good/Program.bin /mnt/usb/
cp /test/pkg/badcrc/Program.bin /mnt/usb-damaged/

say "The simulated recorder: board $BOARD_TYPE, firmware $DEV_PUB, NAND flash:"
prompt "cat /proc/mtd"
prompt "update -version"

say "An update from a local package (check-only):"
prompt "update -local /mnt/usb all -check"
say "A passed check-only run reports no progress, so there is no progress file:"
prompt "cat /tmp/update_rate.log"
prompt "cat /var/log/update.log"

say "A damaged package (its progress \"101\" is removed with the temporary files at the end):"
rm -f /var/log/update.log
prompt "update -local /mnt/usb-damaged all -check"
prompt "cat /var/log/update.log"
say "Reboot requests received by process 1: $(reboot_requests)"
kill $watcher
