#pragma once
// A request to stop the run at its next safe point (Ctrl-C, SIGTERM,
// SIGHUP): set from a signal handler, read by the engine between items and
// before the NAND step. Work that must not be cut (a NAND written back, a
// transaction undone) runs to its end first.
namespace zelfw {

// Safe to call from a signal handler.
void RequestStop();
// SIGINT, SIGTERM and SIGHUP ask the run to stop at its next safe point; a
// second one ends the program at once (the journal covers that as it covers
// a killed program). notify_fd, when not -1, gets one byte at the first
// (the wizard's event loop watches it). RestoreDefaultSignals undoes this.
void StopAtSafePointOnSignals(int notify_fd = -1);
void RestoreDefaultSignals();
bool StopRequested();
// For the start of a run (and tests).
void ClearStopRequest();

}  // namespace zelfw
