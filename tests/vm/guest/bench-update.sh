# The update's cost on the NAND board: the wall time of a whole update (`update -local DIR all
# -w`, kernel, program and web/logo) against its floor, the same work done with the stock
# tools (mtd-utils' flash_erase of each written partition, nandwrite of each image straight from
# the package, one CRC pass over the package with cksum), as a ratio; and the updater's memory
# (the largest VmHWM and RssAnon seen in /proc/PID/status while it runs) for a package of about
# 8 and of about 100 MiB. Sourced by bench.sh.

now() { read -r up _ </proc/uptime; echo "$up"; }
secs() { awk -v a=$1 -v b=$2 'BEGIN{printf "%.2f", b - a}'; }

# floor PKG: the stock tools doing the update's flash work and its CRC pass; prints the seconds.
floor() {
	t0=$(now)
	crc32 <"$1" >/dev/null
	for p in "/dev/mtd4 3" "/dev/mtd5 4" "/dev/mtd6 5"; do
		set -- "$1" $p
		# Two runs: asked for the whole device at once, flash_erase first tries a whole-chip
		# erase, which a bad block refuses, and then erases block by block again.
		n=$(($(mtd_size $2) / $(mtd_erasesize $2)))
		$MTDUTILS/flash_erase -q $2 0 $((n - 1)) || return 1
		$MTDUTILS/flash_erase -q $2 $(((n - 1) * $(mtd_erasesize $2))) 1 || return 1
		set -- "$1" "$2" $(pkg_entry "$1" "$3")
		$MTDUTILS/nandwrite -p -q --input-skip="$4" --input-size="$3" "$2" "$1" || return 1
	done
	secs $t0 $(now)
}

# measured PKGDIR: runs the whole update while sampling its memory; sets RUN_S, HWM_KB, ANON_KB.
measured() {
	t0=$(now)
	$UPDATE -local "$1" all -w >$T/bench-update.out 2>&1 </dev/null &
	pid=$!
	HWM_KB=0 ANON_KB=0
	while kill -0 $pid 2>/dev/null; do
		set -- $(awk '/^VmHWM:/{h=$2} /^RssAnon:/{a=$2} END{print h+0, a+0}' /proc/$pid/status 2>/dev/null)
		[ "${1:-0}" -gt $HWM_KB ] && HWM_KB=$1
		[ "${2:-0}" -gt $ANON_KB ] && ANON_KB=$2
		usleep 20000
	done
	wait $pid
	rc=$?
	RUN_S=$(secs $t0 $(now))
	return $rc
}

for name in big8 big100; do
	dir=$(pkgdir $name)
	pkg=$dir/Program.bin
	mib=$(($(stat -c %s $pkg) / 1048576))
	f=$(floor $pkg) || { echo "bench: update $name: the floor's tools failed"; continue; }
	if ! measured $dir; then
		echo "bench: update $name: failed"
		tail -5 $T/bench-update.out | sed 's/^/    /'
		continue
	fi
	ratio=$(awk -v a=$RUN_S -v b=$f 'BEGIN{ printf "%.2f", a / b }')
	printf 'bench: %-40s update %6s s   floor %6s s   ratio %s\n' "whole update $mib MiB, nand delays=$(cat /sys/module/nandsim/parameters/do_delays)" $RUN_S $f $ratio
	printf 'bench: %-40s VmHWM %s KiB   RssAnon %s KiB\n' "updater memory, $mib MiB package" $HWM_KB $ANON_KB
	rm -rf "$dir"
done
