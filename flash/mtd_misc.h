// MTD housekeeping around the writes.
#ifndef UPDATE_FLASH_MTD_MISC_H
#define UPDATE_FLASH_MTD_MISC_H

// Unlocks the whole NOR chip; nothing on other boards.
void UPDATE_UnlockMtd0(void);

#endif
