// The built-in flashcp and flash_eraseall tools.
#ifndef UPDATE_FLASH_FLASH_TOOLS_H
#define UPDATE_FLASH_FLASH_TOOLS_H

int flashcp(int argc, char *argv[]);
int flash_eraseall(int argc, char *argv[]);

#endif
