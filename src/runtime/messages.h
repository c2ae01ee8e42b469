// The run-time's message box and its fatal stop.
//
// Implemented by the run-time (the host on this machine); declarations only.
#pragma once

#include <cstdint>

extern "C" {

// Ends the program with the exit code. Unless noText is 1 it first pops a message and shows it.
[[noreturn]] void Vrk$HALT(int32_t exitCode, int32_t noText);

// Shows a message box and answers the button pressed. Pops, in this order: the text, the
// caption (only when hasCaption is 1), the icon code (four bytes), and the buttons number as
// decimal text; that is, the caller pushes them in the opposite order.
int32_t Vrk$MessageBox(int32_t hasCaption, int32_t reserved1, int32_t reserved2,
                       int32_t systemModal);
}
