// The fixed paths of the device: files the updater reads and writes, and the full paths of the
// device tools it starts. Every fixed path of the program comes from this one table, so that
// tests can point it into a temporary root. The shipped program always uses the defaults.
#ifndef UPDATE_PLATFORM_PATHS_H
#define UPDATE_PLATFORM_PATHS_H

struct UpdatePaths {
    // Temporary files of a run.
    const char *pszTmpDir;        // "/tmp": where the package and the updater copies live
    const char *pszProgramBin;    // "/tmp/Program.bin": the fetched package
    const char *pszPsResult;      // "/tmp/psResult": output of the instance count
    const char *pszMemUpdate;     // "/tmp/memupdate": the RAM copy of this program
    const char *pszBusybox;       // "/tmp/busybox": the program that runs the flash tools
    const char *pszUpdateRate;    // "/tmp/update_rate.log": the progress file
    const char *pszDownloadStat;  // "/tmp/download_stat.log": the download status file
    const char *pszOemDir;        // "/tmp/oem": unpacked customisation
    const char *pszCustomZip;     // "/tmp/custom.zip": the customisation archive
    const char *pszCfgInfo;       // "/tmp/cfginfo.txt": configuration info
    const char *pszLogFile;       // "/var/log/update.log"

    // Device identity and kernel entries.
    const char *pszSelfExe;       // "/proc/self/exe"
    const char *pszRebootCtl;     // "/proc/rmc/test"
    const char *pszBoardType;     // "/proc/board_type"
    const char *pszUbootRev;      // "/proc/uboot_rev"
    const char *pszVersionFile;   // "/.version"
    const char *pszNvram;         // "/proc/nvram"
    const char *pszProcMtd;       // "/proc/mtd"
    const char *pszDevCap;        // "/var/devcap/devcap.xml"

    // Device tools. Those started without a shell carry their full path; the shell commands
    // keep the words the device's shell finds on its PATH.
    const char *pszPidof;         // "/bin/pidof" (no shell)
    const char *pszCp;            // "/bin/cp" (no shell)
    const char *pszTftp;          // "/usr/bin/tftp" (no shell)
    const char *pszFtpget;        // "/usr/bin/ftpget" (no shell)
    const char *pszNandwrite;     // "/usr/sbin/nandwrite" (no shell)
    const char *pszKillall;       // "killall" (shell)
    const char *pszNvimport;      // "nvimport" (shell)
    const char *pszFlashTool;     // "flash_tool" (shell)

    // Download settings.
    const char *pszCaBundle;      // nullptr: the transfer library's own CA bundle
    const char *pszLowSpeedTime;  // "30": seconds below 1 byte/s before an attempt times out

    // Flash update.
    const char *pszMtd0;          // "/dev/mtd0": the whole chip of a NOR board
    const char *pszTmpUpdate;     // "/tmp/update": linked as /tmp/busybox when present
    const char *pszMtdBlock3;     // "/dev/mtdblock3": the config partition's block device
    const char *pszRuntimeDir;    // "/var/runtime": where the config partition is mounted

    // SPI NOR recovery.
    const char *pszDevMem;        // "/dev/mem": the SoC's registers, mapped by the device build only
};

// The table in use; points at the device defaults unless a test replaced it.
extern const UpdatePaths *g_pstPaths;
// The device defaults.
extern const UpdatePaths g_stDefaultPaths;

#endif
