# Wall time of the built-in flashcp and flash_eraseall against mtd-utils' flashcp and
# `flash_erase DEV 0 0` on the same device and image, best of three alternating runs each.
# Prints one "bench:" line per pair; a tool that fails is reported, not timed. With vmbench=update
# it measures the whole update's cost instead (bench-update.sh).
. /test/lib/lib.sh

ROUNDS=3
now() { read -r up _ </proc/uptime; echo "$up"; }

# timed LABEL COMMAND...: best wall time of the rounds in $BEST, or "failed"
timed() {
	label=$1
	shift
	best=
	for r in $(seq $ROUNDS); do
		prep
		t0=$(now)
		"$@" >$T/bench.out 2>&1
		rc=$?
		t1=$(now)
		if [ $rc != 0 ] || ! verify; then
			echo "  $label: failed (status $rc)"
			tr '\r' '\n' <$T/bench.out | tail -3 | sed 's/^/    /'
			BEST=failed
			return
		fi
		t=$(awk -v a=$t0 -v b=$t1 'BEGIN{printf "%.2f", b - a}')
		best=$(awk -v a="$best" -v b=$t 'BEGIN{print (a == "" || b < a) ? b : a}')
	done
	BEST=$best
}

report() {  # what, built-in time, reference time
	ratio=$(awk -v a=$2 -v b=$3 'BEGIN{ if (a == "failed" || b == "failed" || b == 0) print "n/a"; else printf "%.2f", a / b }')
	printf 'bench: %-40s built-in %6s s   mtd-utils %6s s   ratio %s\n' "$1" "$2" "$3" "$ratio"
}

if [ "$vmbench" = update ]; then
	. /test/lib/bench-update.sh
	exit 0
fi

busybox_copy
# The copies go to a partition without bad blocks (the copy tools refuse a bad block in their
# range); the erase covers the program partition with its factory-bad blocks.
case $VM_BOARD in
nand) DEV=/dev/mtd4 LEN=$((8 * 1048576)) ERASE_DEV=/dev/mtd5 ;;
nor) DEV=/dev/mtd0 LEN=$((8 * 1048576)) ERASE_DEV=/dev/mtd0 ;;
esac
delays=$(cat /sys/module/nandsim/parameters/do_delays 2>/dev/null || echo 0)
what="$VM_BOARD $(basename $DEV)${delays:+ delays=$delays}"
[ $VM_BOARD = nor ] && what="nor (mtdram) $(basename $DEV)"
randfile $T/img $LEN

prep() { $MTDUTILS/flash_erase -q $DEV 0 $(((LEN + $(mtd_erasesize $DEV) - 1) / $(mtd_erasesize $DEV))); }
verify() { same_region $DEV 0 $T/img; }
timed builtin /tmp/busybox flashcp $T/img $DEV; a=$BEST
timed mtd-utils $MTDUTILS/flashcp $T/img $DEV; b=$BEST
report "flashcp $((LEN / 1048576)) MiB, $what" $a $b

DEV=$ERASE_DEV
what="$VM_BOARD $(basename $DEV)${delays:+ delays=$delays}"
[ $VM_BOARD = nor ] && what="nor (mtdram) $(basename $DEV)"
prep() { :; }
verify() { erased $DEV 0 65536; }
timed builtin /tmp/busybox flash_eraseall $DEV; a=$BEST
timed mtd-utils $MTDUTILS/flash_erase $DEV 0 0; b=$BEST
report "erase $(($(mtd_size $DEV) / 1048576)) MiB, $what" $a $b

# Start-up alone: twenty runs that only print the usage, per tool.
startup() {
	t0=$(now)
	for i in $(seq 20); do "$@" >/dev/null 2>&1; done
	awk -v a=$t0 -v b=$(now) 'BEGIN{printf "%.3f", (b - a) / 20}'
}
a=$(startup /tmp/busybox flashcp -h)
b=$(startup $MTDUTILS/flashcp -h)
report "start-up (usage only), $VM_BOARD" $a $b
