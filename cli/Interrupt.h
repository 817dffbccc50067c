// Ctrl-C and termination requests: the handler only records the signal; the
// run polls it while it serves the engine's main-thread calls. A second
// signal of the same kind ends the program at once.
#pragma once

// Installs the handlers for SIGINT and SIGTERM.
void InstallInterruptHandlers();

// The signal received, or 0.
int InterruptSignal();
