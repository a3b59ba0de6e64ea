# A second instance is refused: while another process runs under the same name (pidof counts
# it), an update started as `update` prints "Update is running, please wait." and ends with -1
# before it opens the log. The other process is first a stand-in holding the name, then a real
# update waiting at the u-boot confirmation prompt, which then takes the operator's answer.
# timeout: 90
. /test/lib/lib.sh

dir=$(pkgdir good)

refused() {  # label
	rm -f /var/log/update.log
	run second update -local "$dir" all -check
	expect_eq "$1: refused with -1" $RC 255
	expect_in "$1: message" $T/second.out "Update is running, please wait."
	check "$1: log not opened" test ! -e /var/log/update.log
	check "$1: no relaunch error" test ! -s $T/second.err
}

(exec -a update /test/holdname) &
holder=$!
sleep 0.3
refused "stand-in running"
kill $holder
wait $holder 2>/dev/null
run alone update -local "$dir" all -check
expect_eq "alone: runs" $RC 0
[ $FAILS = 0 ] || { show $T/second.out; show $T/alone.out; }

# A real first instance: u-boot with -loop asks for confirmation on the console.
# answer | exit status of the first instance | its console text
answers='y|0|please confirm (y/n):
n|255|user quit updating u-boot.bin!'
echo "$answers" | while IFS='|' read -r answer status text; do
	f0=$FAILS
	rm -f $T/console
	mkfifo $T/console
	exec 3<>$T/console
	update -local "$dir" u-boot -loop -check <$T/console >$T/first.out 2>&1 &
	first=$!
	for i in $(seq 100); do has $T/first.out "please confirm (y/n):" && break; usleep 100000; done
	expect_in "answer $answer: warning shown" $T/first.out "warning: it will be a risk to update u-boot!"
	refused "answer $answer: first instance at the prompt"
	printf '%s\r' "$answer" >&3
	wait $first
	expect_eq "answer $answer: first instance status" $? $status
	expect_in "answer $answer: first instance output" $T/first.out "$text"
	exec 3>&-
	expect_eq "answer $answer: no reboot" "$(reboot_requests)" 0
	[ $FAILS = $f0 ] || { show $T/first.out; show /var/log/update.log; }
	[ $FAILS = 0 ]
done || FAILS=$((FAILS + 1))
finish
