# Helpers for the full-update scenarios: fill the board's partitions with known data, and check
# afterwards that each written partition holds its sub-image and each other one kept its data.
# Sourced after lib.sh.

# The partitions the scenarios look at, with the package index of the image each one takes
# ("-" for none) and how much of it is filled and checked (bytes).
if [ "$VM_BOARD" = nor ]; then
	# NOR: windows on the whole chip; only the blocks an image covers are erased.
	PARTS="/dev/mtd1:0 /dev/mtd2:- /dev/mtd3:2 /dev/mtd4:3 /dev/mtd5:4 /dev/mtd6:5 /dev/mtd7:-
/dev/mtd8:- /dev/mtd9:11 /dev/mtd10:12 /dev/mtd11:13"
else
	PARTS="/dev/mtd1:0 /dev/mtd2:- /dev/mtd3:2 /dev/mtd4:3 /dev/mtd5:4 /dev/mtd6:5 /dev/mtd7:-"
fi
FILL_MAX=2097152

fill_len() {  # DEV: the bytes filled and checked
	mtd_get s "$1" size
	[ "$s" -lt $FILL_MAX ] && echo "$s" || echo $FILL_MAX
}

# nand_part_start /dev/mtdN: where the partition starts on the chip (mtd0 is the first entry).
nand_part_start() {
	i=0
	for p in $NAND_PARTS; do
		if [ "/dev/mtd$i" = "$1" ]; then
			off=${p#*:}
			echo $((${off%%:*}))
			return
		fi
		i=$((i + 1))
	done
	echo 0
}

# good_blocks DEV LEN OUT: the first LEN bytes of the device's good blocks (NAND bad blocks
# skipped, as the writers skip them). The good blocks between two bad ones are read in one go:
# every command costs much in an emulated guest.
good_blocks() {
	# (its own variable names: the callers keep theirs, busybox sh has no locals)
	mtd_get gb_blk "$1" erasesize
	mtd_get gb_size "$1" size
	gb_bad=
	[ "$VM_BOARD" = nand ] && gb_bad=$(nand_bad_offsets $(nand_part_start "$1") "$gb_size")
	: >"$3"
	gb_want=$((($2 + gb_blk - 1) / gb_blk))  # good blocks still to read
	gb_at=0
	for gb_o in $gb_bad; do
		[ $gb_want -gt 0 ] || break
		gb_n=$((gb_o / gb_blk - gb_at))
		[ $gb_n -gt $gb_want ] && gb_n=$gb_want
		[ $gb_n -gt 0 ] && dd if="$1" bs=$gb_blk skip=$gb_at count=$gb_n 2>/dev/null >>"$3"
		gb_want=$((gb_want - gb_n))
		gb_at=$((gb_o / gb_blk + 1))
	done
	gb_n=$((gb_size / gb_blk - gb_at))
	[ $gb_n -gt $gb_want ] && gb_n=$gb_want
	[ $gb_n -gt 0 ] && dd if="$1" bs=$gb_blk skip=$gb_at count=$gb_n 2>/dev/null >>"$3"
	head -c "$2" "$3" >"$3.cut" && mv "$3.cut" "$3"
}

# fill_parts [DEV...]: fills the first bytes of every partition (or of those given) with random
# data and keeps a copy of what each holds, to compare after the run. Between runs, refilling
# the partitions the last run wrote starts the next one from the same state as a full fill.
fill_parts() {
	devs=$*
	[ -n "$devs" ] || for p in $PARTS; do devs="$devs ${p%%:*}"; done
	for dev in $devs; do
		rm -f "$T/scribble.data"
		scribble "$dev" "$(fill_len "$dev")" || { not_ok "fill $dev"; return 1; }
		good_blocks "$dev" "$(fill_len "$dev")" "$T/before.${dev##*/}"
	done
}

# sub_image PKG IDX OUT: the package's sub-image IDX.
sub_image() {
	set -- "$1" "$2" "$3" $(pkg_entry "$1" "$2")
	tail -c +$(($5 + 1)) "$1" | head -c "$4" >"$3"
}

# holds_image DEV PKG IDX: the device holds the sub-image, erased flash after it (NAND: to the
# end of what is checked; NOR: to the end of the image's last block, then the old data).
holds_image() {
	dev=$1 len=$(fill_len "$1")
	sub_image "$2" "$3" "$T/sub"
	good_blocks "$dev" "$len" "$T/after"
	n=$(stat -c %s "$T/sub")
	if [ "$VM_BOARD" = nor ]; then
		mtd_get blk "$dev" erasesize
		end=$(((n + blk - 1) / blk * blk))
	else
		end=$len
	fi
	{ cat "$T/sub"; tr '\000' '\377' </dev/zero | head -c $((end - n)); tail -c +$((end + 1)) "$T/before.${dev##*/}"; } |
		head -c "$len" >"$T/want"
	cmp -s "$T/after" "$T/want"
}

# kept DEV: the device holds what fill_parts left in it.
kept() {
	good_blocks "$1" "$(fill_len "$1")" "$T/after"
	cmp -s "$T/after" "$T/before.${1##*/}"
}

# expect_flash PKG "IDX IDX ...": the partitions of these images hold them, every other
# partition kept its data.
expect_flash() {
	for p in $PARTS; do
		dev=${p%%:*} idx=${p##*:}
		case " $2 " in
		*" $idx "*) check "$dev holds sub-image $idx" holds_image "$dev" "$1" "$idx" ;;
		*) check "$dev kept its data" kept "$dev" ;;
		esac
	done
}

# expect_unchanged: every partition kept its data.
expect_unchanged() { expect_flash /dev/null ""; }
