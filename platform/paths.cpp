#include "platform/paths.h"

// The device's own paths. Command lines built from these are the device's commands byte for byte.
// Designated initialisers keep each path beside its name; new entries go at the end, in the
// order of the struct.
const UpdatePaths g_stDefaultPaths = {
    .pszTmpDir = "/tmp",
    .pszProgramBin = "/tmp/Program.bin",
    .pszPsResult = "/tmp/psResult",
    .pszMemUpdate = "/tmp/memupdate",
    .pszBusybox = "/tmp/busybox",
    .pszUpdateRate = "/tmp/update_rate.log",
    .pszDownloadStat = "/tmp/download_stat.log",
    .pszOemDir = "/tmp/oem",
    .pszCustomZip = "/tmp/custom.zip",
    .pszCfgInfo = "/tmp/cfginfo.txt",
    .pszLogFile = "/var/log/update.log",
    .pszSelfExe = "/proc/self/exe",
    .pszRebootCtl = "/proc/rmc/test",
    .pszBoardType = "/proc/board_type",
    .pszUbootRev = "/proc/uboot_rev",
    .pszVersionFile = "/.version",
    .pszNvram = "/proc/nvram",
    .pszProcMtd = "/proc/mtd",
    .pszDevCap = "/var/devcap/devcap.xml",
    .pszPidof = "/bin/pidof",
    .pszCp = "/bin/cp",
    .pszTftp = "/usr/bin/tftp",
    .pszFtpget = "/usr/bin/ftpget",
    .pszNandwrite = "/usr/sbin/nandwrite",
    .pszKillall = "killall",
    .pszNvimport = "nvimport",
    .pszFlashTool = "flash_tool",
    .pszCaBundle = nullptr,
    .pszLowSpeedTime = "30",
    .pszMtd0 = "/dev/mtd0",
    .pszTmpUpdate = "/tmp/update",
    .pszMtdBlock3 = "/dev/mtdblock3",
    .pszRuntimeDir = "/var/runtime",
    .pszDevMem = "/dev/mem",
};

const UpdatePaths *g_pstPaths = &g_stDefaultPaths;
