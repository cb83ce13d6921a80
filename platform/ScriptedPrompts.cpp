/*
 * Answers each prompt immediately from queues served first in, first out. A prompt is recorded in
 * shown_ before its queue is looked at, so an unanswered one is on record too. Dialogs for one
 * file and for several both record Kind::FileDialog but draw on separate queues, so an answer
 * queued for one does not serve the other.
 */
#include "platform/ScriptedPrompts.h"

namespace varnel::platform {

// Returns copies in the order shown, which stay valid after Forget or further prompts.
std::vector<ScriptedPrompts::Shown> ScriptedPrompts::ShownOfKind(Kind kind) const {
  std::vector<Shown> matching;
  for (const Shown& shown : shown_) {
    if (shown.kind == kind) matching.push_back(shown);
  }
  return matching;
}

// Drops unused answers as well as the record, so nothing queued earlier reaches a later prompt.
void ScriptedPrompts::Forget() {
  fileChoices_.clear();
  answers_.clear();
  filesChoices_.clear();
  choices_.clear();
  shown_.clear();
  unanswered_ = 0;
}

void ScriptedPrompts::ShowMessage(const QString& caption, const QString& text) {
  shown_.push_back({Kind::Message, caption, text, {}});
}

void ScriptedPrompts::ShowError(const QString& caption, const QString& text) {
  shown_.push_back({Kind::Error, caption, text, {}});
}

bool ScriptedPrompts::AskYesNo(const QString& caption, const QString& text) {
  shown_.push_back({Kind::Question, caption, text, {}});
  if (answers_.empty()) {
    ++unanswered_;
    return false;
  }
  const bool yes = answers_.front();
  answers_.pop_front();
  return yes;
}

std::optional<QString> ScriptedPrompts::ChooseFile(const FileDialogRequest& request) {
  shown_.push_back({Kind::FileDialog, request.title, {}, request});
  if (fileChoices_.empty()) {
    ++unanswered_;
    return std::nullopt;
  }
  // May itself be empty: a queued cancel returns the same as an empty queue but is not counted as
  // unanswered.
  const std::optional<QString> choice = fileChoices_.front();
  fileChoices_.pop_front();
  return choice;
}

std::optional<QStringList> ScriptedPrompts::ChooseFiles(const FileDialogRequest& request) {
  shown_.push_back({Kind::FileDialog, request.title, {}, request});
  if (filesChoices_.empty()) {
    ++unanswered_;
    return std::nullopt;
  }
  const QStringList choice = filesChoices_.front();
  filesChoices_.pop_front();
  // An empty list is a queued cancel, used up like any other answer and not counted.
  if (choice.isEmpty()) return std::nullopt;
  return choice;
}

std::optional<int> ScriptedPrompts::AskChoice(const QString& caption, const QString& text, const QStringList& answers) {
  shown_.push_back({Kind::Choice, caption, text, {}, answers});
  if (choices_.empty()) {
    ++unanswered_;
    return std::nullopt;
  }
  // Returned as queued, without comparing it with `answers`.
  const std::optional<int> choice = choices_.front();
  choices_.pop_front();
  return choice;
}

void ScriptedPrompts::ShowHelp(const QString& path) { shown_.push_back({Kind::Help, path, {}, {}}); }

bool ScriptedPrompts::OpenFolder(const QString& path) {
  shown_.push_back({Kind::Folder, path, {}, {}});
  return true;
}

}  // namespace varnel::platform
