# A whole update from a web server (`-netfile`): the server inside the recorder (busybox httpd
# on loopback, its answers paced) is stopped part-way through the download for longer than the
# download's 30 s low-speed limit and then continued; the download resumes where it stopped and
# the update writes the package it got.
# timeout: 240
. /test/lib/lib.sh
. /test/lib/update.sh

pkg=/test/pkg/good/Program.bin
mkdir -p $T/www
cp $pkg $T/www/
setsid nc -ll -p 8080 -e /test/lib/slowhttp </dev/null >/dev/null 2>&1 &
fill_parts
# nc leads a session and a process group of its own, with the connections it serves in it.
srv=
n=0
while [ -z "$srv" ] && [ $n -lt 100 ]; do
	srv=$(pidof nc)
	usleep 50000
	n=$((n + 1))
done

$UPDATE -netfile http://127.0.0.1:8080/Program.bin all -w >$T/net.out 2>$T/net.err </dev/null &
upd=$!
# Once the download is under way, the server stops answering for 45 s: the transfer's speed
# reads 0 only some 5 s after the last data, and the 30 s of the limit count from then (a stop
# of 36 s timed out less than a second before it ended, and not at all now and then).
n=0
while [ "$(stat -c %s /tmp/Program.bin 2>/dev/null || echo 0)" -lt 524288 ] && [ $n -lt 600 ]; do
	usleep 50000
	n=$((n + 1))
done
got=$(stat -c %s /tmp/Program.bin 2>/dev/null || echo 0)
# (busybox kill takes no "--" after a signal: it names the group as -PID)
check "server stopped (process group $srv)" kill -STOP -$srv
sleep 45
kill -CONT -$srv
wait $upd
RC=$?
kill -TERM -$srv 2>/dev/null

expect_eq "exit status" $RC 0
check "stopped part-way ($got of $(stat -c %s $pkg) bytes)" test "$got" -gt 0 -a "$got" -lt "$(stat -c %s $pkg)"
expect_in "the stalled attempt timed out" /var/log/update.log "Http breakpoint transmission fails. err is 28/200"
expect_in "the download resumed with a range" /var/log/update.log "Http breakpoint transmission fails. err is 0/206"
expect_flash $pkg "3 4 5"
expect_eq "last progress" "$(cat /tmp/update_rate.log)" 100
[ $FAILS = 0 ] || { show $T/net.out 30; grep -a -i -E "http|download|fail|start update" /var/log/update.log | head -20; }
finish
