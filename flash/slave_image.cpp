#include "flash/slave_image.h"

#include "flash/write_steps.h"

int UPDATE_UpdateSlaveImage(UpdateCtx *pstCtx)
{
    return UPDATE_RunWriteSteps(pstCtx, g_astSlaveSteps, SLAVE_STEP_NUM);
}
