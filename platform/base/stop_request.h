#pragma once
// A request to stop the run at its next safe point (Ctrl-C, SIGTERM,
// SIGHUP): set from a signal handler, read by the engine between items and
// before the NAND step. Work that must not be cut (a NAND written back, a
// transaction undone) runs to its end first.
namespace zelfw {

// Safe to call from a signal handler.
void RequestStop();
bool StopRequested();
// For the start of a run (and tests).
void ClearStopRequest();

}  // namespace zelfw
