// Prompts that answer from a script instead of waiting for a user: tests
// queue the answers, run a command, then read what was shown and asked.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "platform/UserPrompts.h"

namespace varnel::platform {

class ScriptedPrompts : public UserPrompts {
 public:
  enum class Kind { Message, Error, Question, FileDialog, Help, Folder, Choice };

  // One prompt as it was shown.
  struct Shown {
    Kind kind;
    QString caption;  // the file dialog's title, the help document's or the folder's path
    QString text;
    FileDialogRequest fileRequest;  // for a file dialog
    QStringList answers{};  // for a question with answers of its own (Choice)
  };

  // What the next file dialog does: choose this path, or be cancelled.
  void QueueFileChoice(const QString& path) { fileChoices_.push_back(path); }
  void QueueFileCancel() { fileChoices_.push_back(std::nullopt); }
  void QueueAnswer(bool yes) { answers_.push_back(yes); }
  // What the next dialog for several files does: choose these paths, or
  // (with none) be cancelled.
  void QueueFilesChoice(const QStringList& paths) { filesChoices_.push_back(paths); }
  // The answer to the next question with answers of its own, by its index;
  // nothing closes the box without one.
  void QueueChoice(std::optional<int> index) { choices_.push_back(index); }

  // A prompt without a queued answer is cancelled or answered No, and
  // counted here, so that a test sees a question it did not expect.
  int UnansweredCount() const { return unanswered_; }
  const std::vector<Shown>& ShownPrompts() const { return shown_; }
  std::vector<Shown> ShownOfKind(Kind kind) const;
  void Forget();

  void ShowMessage(const QString& caption, const QString& text) override;
  void ShowError(const QString& caption, const QString& text) override;
  bool AskYesNo(const QString& caption, const QString& text) override;
  std::optional<QString> ChooseFile(const FileDialogRequest& request) override;
  std::optional<QStringList> ChooseFiles(const FileDialogRequest& request) override;
  std::optional<int> AskChoice(const QString& caption, const QString& text, const QStringList& answers) override;
  void ShowHelp(const QString& path) override;
  // Shown and counted as opened.
  bool OpenFolder(const QString& path) override;

 private:
  std::deque<std::optional<QString>> fileChoices_;  // nothing: cancel
  std::deque<bool> answers_;
  std::deque<QStringList> filesChoices_;  // empty: cancel
  std::deque<std::optional<int>> choices_;
  std::vector<Shown> shown_;
  int unanswered_ = 0;
};

}  // namespace varnel::platform
