#pragma once
// One history for a service desk: every row of the PC's history goes to a
// PostgreSQL server as well, through libpq, with the same columns, so that
// every PC of the desk shares one history. The PC's database stays the
// source of truth: a row the server has not taken stays in the outbox and
// goes with a later run or "zelfwupd-cli history sync", never twice (the
// attempt's id is the server's key, and a row replaces only an older
// version of itself).
//
// The server is named by "History=postgresql://..." in the [zelfwupd]
// section of /etc/zelfwupd/zelfwupd.conf, else by the program's own setting
// History, else by --history. Credentials come from libpq's service file,
// its password file or the environment: a URL that holds a password is
// refused, so that none is ever on a command line, in a setting or a log.
#include <optional>
#include <string>
#include <vector>

#include "run/history/history_store.h"

namespace zelfw {

// --history URL: takes the place of the settings for this process.
void SetDeskHistoryUrl(std::string url);
// The server's URL; nothing when the PC belongs to no desk.
std::optional<std::string> DeskHistoryUrl();

// Sends the outbox. Nothing when all went (or there is no desk), else why
// not, in the user's language; the rows stay in the outbox.
std::optional<std::string> SendToDesk(HistoryStore& store);

// The desk's history, as HistoryStore::Query reads the PC's. Error when the
// server cannot be reached or there is no desk.
std::vector<AttemptRecord> QueryDesk(const HistoryFilter& filter);

}  // namespace zelfw
