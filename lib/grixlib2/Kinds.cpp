// The table of board kinds: the one place that names them.
#include "BoardKind.h"
#include "virtual/VirtualKind.h"

static const KindOps* const KINDS[KIND_COUNT] = {
    &VIRTUAL_KIND_OPS,
    nullptr,  // GenICam cameras: not in this build
};

const KindOps* KindOpsOf(BoardKindIndex kind) {
    return kind >= 0 && kind < KIND_COUNT ? KINDS[kind] : nullptr;
}
