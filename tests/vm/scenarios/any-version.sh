# Version queries print the device's identity from /.version and the /proc entries, end with
# 0, and neither relaunch, count instances nor open the log.
# timeout: 60
. /test/lib/lib.sh

run v $UPDATE -version
expect_eq "-version status" $RC 0
expect_in "current version" $T/v.out "Current version: $DEV_PUB"
expect_in "inner version" $T/v.out "Inerversion: $DEV_INN"
expect_in "board type" $T/v.out "Board type: $BOARD_TYPE"
expect_in "u-boot version" $T/v.out "Uboot version: $UBOOT_REV"
expect_in "build date" $T/v.out "Build date: $DEV_BUILD_DATE $DEV_BUILD_TIME"
check "no relaunch copy" test ! -e /tmp/memupdate
check "no log opened" test ! -e /var/log/update.log

run i $UPDATE -innerversion
expect_eq "-innerversion status" $RC 0
expect_eq "-innerversion output" "$(cat $T/i.out)" "Inerversion: $DEV_INN"

# The identity is read anew on every query.
printf %s QRM-N1000-K5 >$SIMPARAM/board_type
printf %s "U-Boot 2016.11-R2.0.0" >$SIMPARAM/uboot_rev
run v2 $UPDATE -version
expect_in "changed board type" $T/v2.out "Board type: QRM-N1000-K5"
expect_in "changed u-boot version" $T/v2.out "Uboot version: U-Boot 2016.11-R2.0.0"

rm /.version
run v3 $UPDATE -version
expect_eq "-version without /.version status" $RC 0
expect_in "missing /.version reported" $T/v3.out "open version file error"
expect_in "unknown current version" $T/v3.out "Current version: Unknown"
expect_in "empty build date" $T/v3.out "Build date:  "
[ $FAILS = 0 ] || show $T/v.out
finish
