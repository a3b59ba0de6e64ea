# A package that carries its own updater (here the program under test itself): the running
# updater extracts it to /tmp/busybox and starts it as a second stage on the same package, which
# writes the flash; the first stage reports the second stage's result. Afterwards the package
# is still there under its own name, and the flash holds its images.
# timeout: 300
. /test/lib/lib.sh
. /test/lib/update.sh

dir=$(pkgdir selfupdate)
fill_parts
run stage $UPDATE -local "$dir" all -w
expect_eq "exit status" $RC 0
if [ "$VM_BOARD" = nor ]; then
	expect_flash "$dir/Program.bin" "3 4 5 12 13"
else
	expect_flash "$dir/Program.bin" "3 4 5"
fi
sub_image "$dir/Program.bin" 8 $T/updater
check "the extracted updater is the package's" cmp -s $T/updater /tmp/busybox
for text in "replace update ......" "after encode, szUpdatePara: all  -w" \
	"/tmp/busybox update -local $dir/ all -w -loop" "create hard link $dir//lnAll.bin success" \
	"update uImage......" "Write flash over." "done!"; do
	expect_in "log: $text" /var/log/update.log "$text"
done
expect_in "the second stage's own start" /var/log/update.log "Start update process: update -local $dir/ all -w -loop"
check "the package kept its name" test -s "$dir/Program.bin"
check "no second name left" test ! -e "$dir//lnAll.bin"
expect_eq "no reboot requested" "$(reboot_requests)" 0
expect_eq "last progress" "$(cat /tmp/update_rate.log)" 100
[ $FAILS = 0 ] || { show $T/stage.out 40; show /var/log/update.log 60; }
finish
