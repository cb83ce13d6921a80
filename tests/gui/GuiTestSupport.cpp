/*
 * Sets up what a widget test runs in and stands in for the user's files, drags and Tab key. The
 * application object has to exist first, because Prompts() reaches the scripted prompts through
 * it. WindowTest::init() makes a Forms, which publishes both windows through the globals Form1 and
 * Form2; cleanup() destroys it and counts the leftover answers after that. The other functions
 * keep no state between calls.
 */
#include "GuiTestSupport.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QWidget>

#include "platform/Application.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

namespace varnel::test {

platform::ScriptedPrompts& Prompts() {
  // The cast is unchecked: it holds because the program's main() gives the application a
  // ScriptedPrompts.
  return static_cast<platform::ScriptedPrompts&>(platform::Application->Prompts());
}

Forms::Forms() : ownedForm1_(std::make_unique<TForm1>()), ownedForm2_(std::make_unique<TForm2>()) {
  form1 = Form1 = ownedForm1_.get();
  form2 = Form2 = ownedForm2_.get();
  Playing = 0;  // as at the program's start
  Prompts().Forget();
}

Forms::~Forms() {
  // This body runs before the members are destroyed, so the globals are already null while the
  // windows are being deleted.
  Form1 = nullptr;
  Form2 = nullptr;
  Playing = 0;
}

void WindowTest::init() {
  forms_ = std::make_unique<Forms>();
  form1_ = forms_->form1;
  form2_ = forms_->form2;
  QVERIFY(dir_.isValid());
}

void WindowTest::cleanup() {
  forms_.reset();
  form1_ = nullptr;
  form2_ = nullptr;
  QCOMPARE(Prompts().UnansweredCount(), 0);
}

QStringList MenuTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return texts;
}

QStringList DefaultSettingsLines() {
  QStringList lines;
  // The field width 2 pads with a space: "ch 0設定＝…" for the first line, "ch15設定＝…" for the last.
  for (int ch = 0; ch < 16; ++ch) lines << QStringLiteral("ch%1設定＝1.00,60.00,0").arg(ch, 2);
  return lines;
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
}

QByteArray AsQByteArray(const std::vector<unsigned char>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

bool DragAndDrop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint centre = target->rect().center();
  QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  // A widget that refused the drag gets no drop, as in Qt's own delivery.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

QList<QWidget*> TabVisits(QWidget* first, const QList<QWidget*>& among) {
  QList<QWidget*> visits{first};
  for (QWidget* next = first->nextInFocusChain(); next != first; next = next->nextInFocusChain()) {
    if (among.contains(next)) visits << next;
  }
  return visits;
}

}  // namespace varnel::test
