#pragma once

class QDialog;
class QWidget;

#include "library/FailureCause.h"
#include "library/TagsAndRatings.h"

#include <QFuture>
#include <QUrl>

// Shows `dialog` modal to the whole program, as alerts and the questions of a flow are, and
// returns at once: no event loop of its own runs while it is up, so its owner may go meanwhile
// and take it along. GUI thread.
void openApplicationModal(QDialog* dialog);

// The program's plain failure alert: a modal warning whose text is the translation of
// `titleKey`, whose detail is the translation of `messageKey`, with one button "确定".
// A `cause` follows the detail in plain words (FailureText). Modal to the program and owned by
// `parent`'s window; returns at once, with the alert open. Keys are translated in the "Alert"
// context, so callers mark them with QT_TRANSLATE_NOOP("Alert", ...). GUI thread.
void showAlert(const char* titleKey, const char* messageKey, QWidget* parent = nullptr,
               const FailureCause& cause = {});

// Shows `url` in the file manager; says so, over `parent`, when neither a file manager nor
// a program that opens folders took it.
void revealInFileManagerOrSay(const QUrl& url, QWidget* parent);
// The alert that says so, naming where `url` is; it does not block.
void showNoFileManagerAlert(const QUrl& url, QWidget* parent);

// `message` with the plain words of `cause` as a paragraph of their own below it.
QString withCause(const QString& message, const FailureCause& cause);

// Tells the user that a change of tags or of a rating was not saved, and why when `cause`
// says, with showAlert over `context`'s window. Nothing without a `context`.
void showChangeNotSavedAlert(QWidget* context, const FailureCause& cause = {});

// The same once a tag or rating write the manager queued has answered that it was not saved;
// nothing when it was, when it was cancelled, or when `context` is gone by then.
void alertIfNotSaved(const QFuture<ChangeOutcome>& outcome, QWidget* context);
