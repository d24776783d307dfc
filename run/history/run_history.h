#pragma once
// The history of the run in progress (run/history/history_store.h): begun
// once the unit's lock is held, its steps and its end recorded as they come,
// and, where the PC belongs to a service desk, sent to the desk's server.
// A history that cannot be written (a locked or damaged database, a full
// disk) never fails the run: the run says so once and goes on. A damaged
// database is set aside and a new one started.
#include <memory>
#include <optional>
#include <string>

#include "run/history/history_store.h"
#include "run/update_host.h"

namespace zelfw {

// What a front end's exit status is for the outcome (zelfwupd-cli's table),
// and the outcome's name in the history.
int AttemptExitStatus(const UpdateOutcome& outcome, bool stopped);
std::string AttemptOutcomeName(const UpdateOutcome& outcome, bool stopped);

class RunHistory {
 public:
  // Opens the state folder's history (none is kept without a unit serial).
  RunHistory(const std::string& serial, const std::string& model, const std::string& package_dir);
  ~RunHistory();

  // unit_locked: the run holds the unit's lock, so the unit's rows still
  // "running" are of programs that died.
  void Begin(bool unit_locked);
  void SetPackage(const std::string& xml_sha256, const std::string& manifest_sha256, const std::string& signer);
  // Step n (0 to 3) began.
  void Step(int n);
  // This run put right what an interrupted one left.
  void Recovered();
  void SetItemsLoaded(int64_t loaded) { loaded_ = loaded; }
  void SetItemsLeft(int64_t remaining) { remaining_ = remaining; }
  void End(const UpdateOutcome& outcome);
  const std::string& id() const { return record_.id; }
  // How long the NAND step (step 1) took in the unit's newest earlier attempt
  // on this PC that went through it; nothing without one.
  std::optional<uint64_t> LastNandStepSeconds();

 private:
  template <typename F>
  void Write(F f);
  // Each run says at most one thing of its history.
  void Said(const std::string& why);
  void SaidAsIs(const std::string& text);

  std::optional<HistoryStore> store_;
  AttemptRecord record_;
  bool begun_ = false;
  bool said_ = false;
  int64_t loaded_ = 0;
  int64_t remaining_ = 0;
  int last_step_ = -1;
};

// The history of the run in progress for the steps of the run that have no
// handle on it (the NAND step); nullptr: none.
void SetCurrentRunHistory(RunHistory* history);
RunHistory* CurrentRunHistory();
void NoteRunStep(int n);

}  // namespace zelfw
