# What an operator sees: the recorder's identity, then an update run from a local package with
# its console output, the progress file and the log. A damaged package follows to show a failed
# run. Until the flash engine writes images, the runs are check-only runs.
. /test/lib/lib.sh

say() { printf '\n\033[1m%s\033[0m\n' "$*"; }
prompt() { printf '\033[1mrecorder# %s\033[0m\n' "$*"; sh -c "$*"; echo "(exit status $?)"; }

mkdir -p /mnt/usb /mnt/usb-damaged
cp /test/pkg/good/Program.bin /mnt/usb/
cp /test/pkg/badcrc/Program.bin /mnt/usb-damaged/

say "The simulated recorder: board $BOARD_TYPE, firmware $DEV_PUB, NAND flash:"
prompt "cat /proc/mtd"
prompt "update -version"

say "An update from a local package (check-only):"
prompt "update -local /mnt/usb all -check"
prompt "cat /tmp/update_rate.log"
prompt "cat /var/log/update.log"

say "A damaged package:"
rm -f /var/log/update.log
prompt "update -local /mnt/usb-damaged all -check"
prompt "cat /tmp/update_rate.log; echo"
prompt "cat /var/log/update.log"
say "Reboot requests received by process 1: $(reboot_requests)"
