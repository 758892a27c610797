// GenICam cameras (GigE Vision, USB3 Vision) on Aravis in the table of kinds.
#pragma once

#include "BoardKind.h"

extern const KindOps kGenicamKindOps;
