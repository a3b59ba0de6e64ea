# The relaunch from RAM: a run started from flash copies the program to /tmp/memupdate and
# goes on as that copy; a run already started as /tmp/memupdate is not copied again; a
# relaunch that cannot happen reboots (three rounds of sleep, sync and SIGTERM to process 1,
# then "r" to /proc/rmc/test) and ends with -1.
# timeout: 90
. /test/lib/lib.sh

dir=$(pkgdir good)
run first $UPDATE -local "$dir" all -check
expect_eq "run from flash" $RC 0
check "copied to /tmp/memupdate" cmp -s $UPDATE /tmp/memupdate
check "the copy is executable" test -x /tmp/memupdate

# Started as the copy itself: a copy onto the running file would fail ("same file").
run again /tmp/memupdate -local "$dir" all -check
expect_eq "run as /tmp/memupdate: not copied again" $RC 0
expect_eq "no reboot" "$(reboot_requests)" 0

# No copy possible: the relaunch fails, the device reboots.
rm -f /tmp/memupdate /var/log/update.log
clear_reboot_records
mkdir -p /tmp/memupdate/busy
read -r t0 _ </proc/uptime
run fail $UPDATE -local "$dir" all -check
read -r t1 _ </proc/uptime
expect_eq "failed relaunch ends with -1" $RC 255
sleep 0.5
expect_eq "three reboot requests" "$(reboot_requests)" 3
expect_eq "\"r\" written to /proc/rmc/test" "$(rmc_log)" "1 1:r"
# the requests come 6, 2 and 1 s apart
gaps=$(awk -v t0="$t0" '{ printf "%d ", $1 - t0 + 0.5; t0 = $1 }' /run/vm/reboot.log)
expect_eq "reboot rounds after 6, 2, 1 s" "$gaps" "6 2 1 "
check "applications not stopped" apps_running
[ $FAILS = 0 ] || { show $T/fail.out; show $T/fail.err; }
finish
