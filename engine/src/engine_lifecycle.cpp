// The engine keeps no global mutable state, so start and end have nothing to do;
// both stay callable in any order and any number of times.
#include "iengine_ansi_iso.h"

extern "C" IENGINE_API int IEngine_Init(void) { return IENGINE_OK; }
extern "C" IENGINE_API int IEngine_Terminate(void) { return IENGINE_OK; }
