// MTD housekeeping around the writes: the NOR unlock and recovery, and the jffs2 garbage
// collectors.
#ifndef UPDATE_FLASH_MTD_MISC_H
#define UPDATE_FLASH_MTD_MISC_H

// Unlocks the whole NOR chip; nothing on other boards.
void UPDATE_UnlockMtd0(void);
// Recovers the NOR chip's write protection; nothing on other boards.
void UPDATE_RecoverFlash(void);
// Stops the jffs2 garbage collectors of every MTD partition.
void UPDATE_KillJffs2Gc(void);

#endif
