#pragma once
// Who and where a run is, as the unit's mark of an unfinished update records
// it: the PC's host name, the user the program runs as, and the time in UTC.
#include <string>

namespace zelfw {

// The PC's host name; "?" when the system has none.
std::string PcHostName();
// The name of the effective user, from the user database; the user id in
// digits when the database has no entry.
std::string PcUserName();
// The current time in UTC, as "2027-01-03T08:45:12Z".
std::string UtcTimestamp();

}  // namespace zelfw
