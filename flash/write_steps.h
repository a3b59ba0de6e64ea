// The write steps of a pass and the check, made before anything is erased, that every one the
// pass will run can run: a pass either starts writing with every image known to fit, or writes
// nothing.
#ifndef UPDATE_FLASH_WRITE_STEPS_H
#define UPDATE_FLASH_WRITE_STEPS_H

#include "update/update.h"

#define WRITE_STEP_NO_ROW 0xffffffffu
#define MASTER_STEP_NUM 5
#define SLAVE_STEP_NUM 3

// One image a pass can write.
struct WriteStep {
    const char *pszImage;  // the image's name in messages
    u32 ulBits;            // the pass runs the step when its type holds any of these bits
    u32 ulSlot;            // board slot: sub-image index and device
    u32 ulPartRow;         // slave images: the partition row that must have a size; else WRITE_STEP_NO_ROW
    u32 ulRequired;        // 1: an absent sub-image (length 0) fails the pass; 0: the step is skipped
    u32 ulEraseOnly;       // 1: the device is only erased (configuration)
    const char *pszStart;    // the step's heading (log and console)
    const char *pszFailure;  // logged when the write failed; null: a failure does not end the pass
    u32 ulProgress;          // reported after the step, whether or not it ran; 0: none
    u32 ulEchoEntry;         // 1: the sub-image line goes to the console too
};

// The master-board steps in the order a pass runs them: kernel, program, web/ActiveX and logo,
// u-boot, configuration.
extern const WriteStep g_astMasterSteps[MASTER_STEP_NUM];
// The slave-board steps in their order: kernel, program, u-boot.
extern const WriteStep g_astSlaveSteps[SLAVE_STEP_NUM];

// 1 when the pass of type ulType runs the step on the current board.
int UPDATE_IsStepSelected(const WriteStep *pstStep, u32 ulType);

// Runs the selected steps of the table in order: the heading, the sub-image line, the write, and
// after each step (run or not) its progress point. An optional image the package lacks is
// skipped with a log line. 0, or the result of a failed write whose step has a failure text.
int UPDATE_RunWriteSteps(const UpdateCtx *pstCtx, const WriteStep *pstSteps, u32 ulCount);

// Logs the sub-image line of a write step ("read FileName:..."), on the console too when bEcho.
void UPDATE_LogFileEntry(const FileStruct *pstEntry, bool bEcho);

// Writes the entry through the device of the step's slot. The writer's result.
int UPDATE_WriteStepEntry(const UpdateCtx *pstCtx, const WriteStep *pstStep, const FileStruct *pstEntry);

// Checks every step the pass will run against the package and the flash: the sub-image is in the
// package's table, lies inside the package's image data, and fits its partition's good blocks
// (NAND) or the whole chip (NOR); the slot has a device; the package path can be handed to the
// flash tools as one word. 0, or -1 after a message naming the image and the reason.
int UPDATE_CheckPassWritable(const UpdateCtx *pstCtx);

// 1 when the path can travel as one word of a flash command: no blank or tab, shorter than 64
// characters, and not starting with "-" (which a tool would take for an option).
int UPDATE_IsCommandWord(const char *pszPath);

#endif
