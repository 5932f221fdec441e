#pragma once

#include "library/FailureCause.h"

// What a restore from the crop backup did. It counts as done (true) only when the photo was
// put back and the backup deleted; a photo put back whose backup stays is told apart, so the
// user learns that the photo changed and the backup is still there. `cause` says why a
// restore was not done.
struct RestoreResult {
    bool photoReplaced = false;
    bool restored = false;
    FailureCause cause = {};
    explicit operator bool() const { return restored; }
    bool operator==(const RestoreResult&) const = default;
};
