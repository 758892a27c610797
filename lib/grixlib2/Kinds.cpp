// The table of board kinds: the one place that names them.
#include "BoardKind.h"
#include "virtual/VirtualKind.h"
#ifdef GRIXLIB2_HAVE_GENICAM
#include "genicam/GenicamKind.h"
#endif

static constexpr const KindOps* kKinds[kKindCount] = {
    &kVirtualKindOps,
#ifdef GRIXLIB2_HAVE_GENICAM
    &kGenicamKindOps,
#else
    nullptr,  // built without Aravis: no cameras
#endif
};

const KindOps* KindOpsOf(BoardKindIndex kind) { return kind >= 0 && kind < kKindCount ? kKinds[kind] : nullptr; }
