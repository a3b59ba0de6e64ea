// The files of the customisation: the members that the archive unpacks into the customisation
// folder (the paths table's "/tmp/oem"), and the packed resources that are made in the
// temporary folder.
#ifndef UPDATE_CUSTOM_OEM_FILES_H
#define UPDATE_CUSTOM_OEM_FILES_H

#define CUSTOM_MANU_INFO "manuinfo.txt"
#define CUSTOM_MANU_INFO_TMP "manuinfoTmp.txt"  // the rewritten copy that is loaded
#define CUSTOM_CFG_INFO "cfginfo.txt"
#define CUSTOM_BOOT_LOGO "bootlogo_non.gz"
#define CUSTOM_RES_ZIP "res.zip"
#define CUSTOM_RES_PACKED "res_compress.tar.gz"

#define CUSTOM_PATH_LEN 256  // a path made of a folder of the paths table and a file name

#endif
