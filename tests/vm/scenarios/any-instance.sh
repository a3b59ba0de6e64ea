# A second instance is refused: while another process runs under the same name (pidof counts
# it), an update started as `update` prints "Update is running, please wait." and ends with -1
# before it opens the log.
# timeout: 60
. /test/lib/lib.sh

dir=$(pkgdir good)
for name in update; do
	rm -f /var/log/update.log
	(exec -a $name /test/holdname) &
	holder=$!
	sleep 0.3
	run second $name -local "$dir" all -check
	expect_eq "started as $name: refused with -1" $RC 255
	expect_in "started as $name: message" $T/second.out "Update is running, please wait."
	check "started as $name: log not opened" test ! -e /var/log/update.log
	kill $holder
	wait $holder 2>/dev/null
	run alone $name -local "$dir" all -check
	expect_eq "started as $name, alone: runs" $RC 0
	[ $FAILS = 0 ] || { show $T/second.out; show $T/alone.out; }
done
finish
