#pragma once

#include "library/FailureCause.h"

#include <QCoreApplication>
#include <QString>

// The cause of a failure in plain words, in the user's language, as the informative text
// that alerts add below the message the design gives them. GUI thread.
class FailureText {
    Q_DECLARE_TR_FUNCTIONS(FailureText)

public:
    // Empty for no cause.
    static QString of(const FailureCause& cause);
    // A JPEG coding the decoder cannot read, as PhotoEditor::heldFormatName() names it
    // ("12-bit JPEG", "lossless JPEG", "hierarchical JPEG"), in the user's language.
    static QString codingName(const QString& coding);
};
