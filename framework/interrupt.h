#pragma once
// Switching the Ctrl-C handler on and off around file work, so that an
// interrupt never cuts a grid or statistics file in half.

namespace tamsel {

using InterruptHandler = void (*)(int);

// The program entry names its handler once; before that, arming restores
// the default action.
void SetInterruptHandler(InterruptHandler handler);
void ArmInterruptHandler();
void ResetInterruptHandler();
void IgnoreInterrupts();

}  // namespace tamsel
