#include "SaveHelper.h"

// On Windows the caller converts every piece itself.
void WakeSaveHelper() {}

bool OfferToSaveHelper(void (*)(void*), void*) { return false; }

void WithdrawFromSaveHelper(void*) {}

void HoldSaveHelper(bool) {}
