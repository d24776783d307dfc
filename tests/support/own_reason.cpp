/*
 * Checks an outcome that ExplainOutcome has a reason for: its kind must not be "unknown" and its
 * text must not be empty.
 */
#include "tests/support/own_reason.h"

#include <gtest/gtest.h>

#include "run/failure_reason.h"

namespace zelfw::testing {

void ExpectReasonOfItsOwn(const UpdateOutcome& outcome) {
  const std::optional<FailureReason> reason = ExplainOutcome(outcome);
  // Without a reason there is nothing to check.
  if (!reason) return;
  EXPECT_NE(reason->kind, "unknown") << "a failure of the program's own has no reason of its own: \""
                                     << outcome.failure_text << "\"";
  EXPECT_FALSE(reason->text.empty()) << reason->kind;
}

}  // namespace zelfw::testing
