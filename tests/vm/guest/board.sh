# The simulated recorder's board: flash, identity, /proc entries and applications.
# Sourced by the init (board_setup once, board_reset before each scenario) and by the
# scenario helpers (for the constants).

# Identity of the simulated device.
BOARD_TYPE=QRM-N1000-K0
UBOOT_REV="U-Boot 2010.06-R1.0.5 (Jan 12 2021 - 10:22:31)"
DEV_PUB=R1101P01
DEV_INN=V2.3.1.1900-R1101P01
DEV_BUILD_DATE=2021-03-15
DEV_BUILD_TIME=17:42:05
NVRAM_SERIAL=NR4A1B2C3D4E5F600001
NVRAM_MAC=00:0a:5a:12:34:56
NVRAM_BOARD_SERIAL=BS0123456789ABCDEF0

# NAND like board key 0: 128 MiB in 128 KiB blocks, pages of 2048 bytes, two factory-bad blocks
# (chip block numbers) in the program partition, inside the first MiB that a program image fills. nandsim lays its partitions out one after
# the other, so the sizes are the board's and the order gives /dev/mtd1 to /dev/mtd7 as uboot,
# env, config, kernel, program, ActiveX and backenv; mtd0 holds the 8 blocks of the boot logos
# and the custom area. The test module gives them the board's names.
NAND_BAD_BLOCKS="150 153"
NAND_PARTS="reserved:0x0:0x100000 uboot:0x100000:0xc0000 env:0x1c0000:0x80000
config:0x240000:0x800000 kernel:0xa40000:0x800000 program:0x1240000:0x68a0000
ActiveX:0x7ae0000:0x500000 backenv:0x7fe0000:0x20000"
NAND_PROGRAM_START=0x1240000
# NOR like board key 3: 32 MiB in 64 KiB blocks as one whole-chip /dev/mtd0, with the
# partitions /dev/mtd1 to /dev/mtd11 of its table on top.
NOR_PARTS="uboot:0x0:0x60000 env:0x60000:0x10000 config:0xa0000:0x1d0000
kernel:0x270000:0x300000 program:0x570000:0xe40000 ActiveX:0x14e0000:0x200000
backenv:0x14c0000:0x10000 custom:0x14d0000:0x10000 uboot_slave:0x16e0000:0x20000
kernel_slave:0x1700000:0x300000 program_slave:0x1a00000:0x600000"

MTDUTILS=/opt/mtd-utils
SIMPARAM=/sys/module/nvrsim/parameters

add_parts() {  # master, list of name:offset:size
	master=$1
	shift
	for p in $*; do
		IFS=: read -r name off size <<EOF
$p
EOF
		$MTDUTILS/mtdpart add "$master" "$name" $((off)) $((size)) || return 1
	done
}

board_setup() {
	case $1 in
	nand)
		bad=$(echo $NAND_BAD_BLOCKS | tr ' ' ',')
		blocks= names=
		for p in $NAND_PARTS; do
			IFS=: read -r name off size <<EOF
$p
EOF
			blocks=$blocks${blocks:+,}$((size / 131072))
			names=$names${names:+,}$name
		done
		modprobe nandsim id_bytes=0x98,0xf1,0x80,0x15 parts=$blocks badblocks=$bad \
			do_delays=${vmdelays:-0} || return 1
		modprobe nvrsim board_type="$BOARD_TYPE" mtd_names=$names || return 1
		;;
	nor)
		modprobe mtdram total_size=32768 erase_size=64 || return 1
		add_parts /dev/mtd0 $NOR_PARTS || return 1
		modprobe nvrsim board_type="$BOARD_TYPE" || return 1
		;;
	*) echo "unknown board $1"; return 1 ;;
	esac
	mdev -s 2>/dev/null
	cat /proc/mtd
	mkdir -p /var/devcap /var/runtime /run/t
	cat >/var/devcap/devcap.xml <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<DevCap>
  <ACustomCfg SupportLanguage="3"/>
  <CurLanguage>1</CurLanguage>
  <Language>
    <DefaultLanguage>English</DefaultLanguage>
    <SupportLanguage>English,French,German,Spanish</SupportLanguage>
  </Language>
</DevCap>
EOF
	printf 'DEVICE_SERIAL_NUMBER:%s\nMAC_ADDRESS:%s\nBOARD_SERIAL_NUMBER:%s\nHW_VERSION:1.0\n' \
		"$NVRAM_SERIAL" "$NVRAM_MAC" "$NVRAM_BOARD_SERIAL" >/proc/nvram || return 1
	return 0
}

# The state every scenario starts from: identity as set up, no temporary files of a previous
# run, no recorded reboot, the applications running.
board_reset() {
	rm -rf /tmp/* /tmp/.[!.]* /var/log/update.log /run/t
	mkdir -p /run/t
	: >/run/vm/reboot.log
	: >/run/vm/nandwrite.log
	: >/run/vm/tools.log
	echo 1 >$SIMPARAM/rmc_log
	printf %s "$BOARD_TYPE" >$SIMPARAM/board_type
	printf %s "$UBOOT_REV" >$SIMPARAM/uboot_rev
	printf 'PUB:%s\nINN:%s\nBUILD:%s %s\n' "$DEV_PUB" "$DEV_INN" "$DEV_BUILD_DATE" \
		"$DEV_BUILD_TIME" >/.version
	for app in daemon core guiagent; do
		pidof "$app" >/dev/null || setsid "/usr/bin/$app" </dev/null >/dev/null 2>&1 &
	done
}
