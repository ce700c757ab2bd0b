// How qxdb-sim waits to be stopped: by an interrupt or a termination
// request of the system, or by SimStopNow.
#ifndef QX_SIM_SIMSTOP_H
#define QX_SIM_SIMSTOP_H

// Called once, first thing, before any thread starts.
void SimStopSetup();
// Blocks until the program is to stop; returns why ("Interrupt",
// "Terminated").
const char* SimStopWait();
// Any thread: stops the program as a termination request does.
void SimStopNow();

#endif  // QX_SIM_SIMSTOP_H
