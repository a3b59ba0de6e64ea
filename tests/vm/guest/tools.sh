# The built-in flashcp and flash_eraseall against kernel MTD devices, next to mtd-utils'
# flashcp and flash_erase on the same device. Sourced by the nand-tools and nor-tools scenarios.

# flashcp_suite DEV LENGTH OFFSET: copies a LENGTH-byte region (at file offset 4096 of a
# package-like file) to DEV at OFFSET through each command form of the built-in tool and through
# mtd-utils, each time onto a device full of other data, and reads it back.
flashcp_suite() {
	dev=$1 len=$2 off=$3
	blk=$(mtd_erasesize $dev)
	randfile $T/img $((4096 + len + 5000))
	dd if=$T/img of=$T/raw bs=4096 skip=1 2>/dev/null
	head -c $len $T/raw >$T/raw.len && mv $T/raw.len $T/raw
	busybox_copy
	# label | command | flash offset
	forms="/tmp/busybox flashcp|/tmp/busybox flashcp -g 4096 -l $len -o $off $T/img $dev|$off
update flashcp, hexadecimal values|$UPDATE flashcp -g 0x1000 -l $(printf 0x%x $len) -o $(printf 0x%x $off) $T/img $dev|$off
whole file at offset 0|/tmp/busybox flashcp $T/raw $dev|0
mtd-utils flashcp|$MTDUTILS/flashcp $T/raw $dev|0"
	i=0
	echo "$forms" | while IFS='|' read -r label cmd at; do
		i=$((i + 1))
		f0=$FAILS
		scribble $dev $((off + len + 2 * blk)) || { not_ok "$label: could not prepare $dev"; continue; }
		run fc $cmd
		expect_eq "$label: status" "$RC" 0
		end=$(( (at + len + blk - 1) / blk * blk ))
		check "$label: region written" same_region $dev $at $T/raw
		check "$label: rest of the last block erased" erased $dev $((at + len)) $((end - at - len))
		if [ "$at" -gt 0 ]; then
			readback $dev 0 $at $T/before
			head -c $at $T/scribble.data >$T/want.before
			check "$label: flash before the offset untouched" cmp -s $T/before $T/want.before
		fi
		case $cmd in
		$MTDUTILS/*) ;;
		*)
			n=$(( (len + blk - 1) / blk ))
			expect_in "$label: erase progress" $T/fc.out "Erasing block: $n/$n (100%)"
			last="$(((len - 1) / 8192 * 8))/$((len / 1024)) ("
			expect_in "$label: write progress" $T/fc.out "Writing kb: $last"
			expect_in "$label: verify progress" $T/fc.out "Verifying kb: $last"
			expect_eq "$label: nothing on stderr" "$(cat $T/fc.err)" ""
			;;
		esac
		readback $dev $at $((end - at)) $T/result.$i
		[ $FAILS = $f0 ] || { show $T/fc.out; show $T/fc.err; }
		[ $FAILS = 0 ]
	done || FAILS=$((FAILS + 1))
	for i in 1 2 3; do
		check "form $i and mtd-utils leave the same flash" cmp -s $T/result.$i $T/result.4
	done
}

# flashcp_errors DEV: the usage and the MTD check end with status 1 and leave DEV alone.
flashcp_errors() {
	dev=$1
	busybox_copy
	randfile $T/small 4096
	scribble $dev 65536
	readback $dev 0 65536 $T/before
	# label | arguments | stderr text
	errs="option -v|-v $T/small $dev|Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset
unknown option|-x $T/small $dev|Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset
option without value|$T/small $dev -g|Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset
not an MTD device|$T/small /dev/null|update: /dev/null is not a MTD flash device
missing file|$T/nothere $dev|update: can't open '$T/nothere'"
	echo "$errs" | while IFS='|' read -r label args text; do
		run fe /tmp/busybox flashcp $args
		expect_eq "flashcp $label: status" $RC 1
		expect_in "flashcp $label: message" $T/fe.err "$text" || show $T/fe.err
		[ $FAILS = 0 ]
	done || FAILS=$((FAILS + 1))
	readback $dev 0 65536 $T/after
	check "flashcp errors left the device alone" cmp -s $T/before $T/after
}

# eraseall_suite DEV [BAD_OFFSETS]: erases DEV with the built-in tool (both command forms) and
# with mtd-utils' flash_erase, each time from a device full of data; bad blocks are skipped
# with a notice.
eraseall_suite() {
	dev=$1
	bad=$2
	size=$(mtd_size $dev)
	blk=$(mtd_erasesize $dev)
	busybox_copy
	forms="/tmp/busybox flash_eraseall|/tmp/busybox flash_eraseall $dev
update flash_eraseall|$UPDATE flash_eraseall $dev
mtd-utils flash_erase|$MTDUTILS/flash_erase $dev 0 0"
	# the blocks that are filled before and must read erased after: the first, the last, one in
	# the middle and those next to the bad ones
	probe="0 $((size - blk)) $((size / 2 / blk * blk))"
	for o in $bad; do probe="$probe $((o - blk)) $((o + blk))"; done
	echo "$forms" | while IFS='|' read -r label cmd; do
		f0=$FAILS
		for o in $probe; do
			scribble_block $dev $o || { not_ok "$label: could not fill $dev at $o"; continue 2; }
		done
		run ea $cmd
		expect_eq "$label: status" $RC 0
		for o in $probe; do
			check "$label: block at $(printf 0x%x $o) erased" erased $dev $o $blk
		done
		for o in $bad; do
			case $cmd in
			$MTDUTILS/*) expect_in "$label: bad block notice" $T/ea.out "Skipping bad block at ${o#0x}" ;;
			*)
				expect_in "$label: bad block notice $o" $T/ea.out "Skipping bad block at $o"
				check "$label: notice after \"update: \"" grep -q "update: $" $T/ea.out
				;;
			esac
		done
		case $cmd in
		$MTDUTILS/*) ;;
		*)
			expect_in "$label: progress" $T/ea.out \
				"Erasing $((blk / 1024)) Kibyte @ $(printf %x $((size - blk))) - "
			expect_in "$label: final progress" $T/ea.out \
				"Erasing $((blk / 1024)) Kibyte @ $(printf %x $size) - 100% complete."
			;;
		esac
		[ $FAILS = $f0 ] || { show $T/ea.out; show $T/ea.err; }
		[ $FAILS = 0 ]
	done || FAILS=$((FAILS + 1))
	run nd /tmp/busybox flash_eraseall $T/img
	expect_eq "flash_eraseall on a file: status" $RC 1
	expect_in "flash_eraseall on a file: message" $T/nd.err "update: $T/img: not a char device"
	run nd /tmp/busybox flash_eraseall
	expect_eq "flash_eraseall without a device: status" $RC 1
}
