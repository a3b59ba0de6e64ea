# A whole update of a package with a customisation archive: the archive's manufacturing file
# reaches the device's loader with the device's own serial numbers and MAC address (from
# /proc/nvram) in place of the package's, its configuration info, boot logo and resources are
# loaded, and the device's current language (from devcap.xml) is carried over into a
# configuration info of its own, loaded first.
# timeout: 240
. /test/lib/lib.sh
. /test/lib/update.sh

dir=$(pkgdir custom)
fill_parts
run custom $UPDATE -local "$dir" all -w
expect_eq "exit status" $RC 0
expect_flash "$dir/Program.bin" "3 4 5"
log=/run/vm/tools.log
expect_in "language carried over" $log "nvimport /tmp/cfginfo.txt CfgInfo"
expect_in "the current language" $log "  | DEFAULT_LANGUAGE:EN"
expect_in "the supported languages" $log "  | SUPPORT_LANGUAGE:3"
expect_in "manufacturing info loaded" $log "nvimport /tmp/oem/manuinfoTmp.txt ManuInfo"
expect_in "the device's serial number" $log "  | DEVICE_SERIAL_NUMBER:$NVRAM_SERIAL"
expect_in "the device's MAC address" $log "  | MAC_ADDRESS:$NVRAM_MAC"
expect_in "the device's board serial number" $log "  | BOARD_SERIAL_NUMBER:$NVRAM_BOARD_SERIAL"
expect_not_in "not the package's serial number" $log "PKG-SERIAL-0000"
expect_not_in "not the package's MAC address" $log "00:00:00:00:00:01"
expect_in "the package's other lines kept" $log "  | MANUFACTURER:Maker of the package"
expect_in "the archive's configuration info" $log "nvimport /tmp/oem/cfginfo.txt CfgInfo"
expect_in "the archive's configuration info content" $log "  | VENDOR_NAME:Maker"
expect_in "boot logo" $log "flash_tool w /tmp/bootlogo_non.gz"
expect_in "resources" $log "flash_tool w /tmp/res_compress.tar.gz"
# the carried-over language is loaded before the archive's files
first=$(grep -n '^nvimport' $log | head -1)
expect_eq "language first" "${first#*:}" "nvimport /tmp/cfginfo.txt CfgInfo"
check "the carried-over file removed" test ! -e /tmp/cfginfo.txt
[ $FAILS = 0 ] || { cat $log; show /var/log/update.log 60; }
finish
