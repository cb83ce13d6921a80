// The batch window: the menu ツール and drops on the main window that open
// it, the list of inputs (files, folders, duplicates), what refuses the
// start, each answer about existing outputs, 中止 between files, files that
// stop, the results as CSV and JSON Lines, sorting, the check window from a
// row, and the outputs and logs against varnel-convert --out-dir.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <nlohmann/json.hpp>
#include <map>
#include <new>
#include <stdexcept>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "engine/Messages.h"
#include "engine/NumberText.h"
#include "platform/Application.h"
#include "ui/BatchMenu.h"
#include "ui/BatchWindow.h"
#include "ui/CheckWindow.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

using varnel::batch::FileOutcome;
using varnel::batch::ResultModel;
using varnel::batch::TBatchWindow;
using varnel::platform::ScriptedPrompts;
using varnel::test::Prompts;
using varnel::test::DefaultSettingsLines;
using varnel::test::MenuTexts;
using Kind = ScriptedPrompts::Kind;
namespace fixtures = varnel::test;

namespace {

const QByteArray kOneNoteFile = fixtures::AsQByteArray(fixtures::OneNoteSong());
// The one-note file cut short inside its track: the pass takes every byte
// there is, then stops.
const QByteArray kCutFile = kOneNoteFile.left(kOneNoteFile.size() - 3);

// A format 0 file with `notes` notes of key 60 on channel index 0, one
// after the other.
QByteArray NotesSong(int notes) {
  fixtures::Bytes events;
  for (int i = 0; i < notes; ++i) events = fixtures::Concat({events, fixtures::Hex("00 90 3C 40  10 80 3C 00")});
  return fixtures::AsQByteArray(fixtures::Smf({fixtures::Track(fixtures::Concat({events, fixtures::Hex("00 FF 2F 00")}))}));
}

// Ch1 slope 0.5: note 61 starting while 60 sounds lands on the same key.
const QByteArray kCollidingSong = fixtures::AsQByteArray(fixtures::Smf({fixtures::Track(fixtures::Hex(R"(
    00 90 3C 64   # on 60 -> 60
    30 90 3D 64   # on 61 -> 60 while 60 sounds: a collision under slope 0.5
    30 80 3C 00
    00 80 3D 00
    00 FF 2F 00
)"))}));

// The batch window's controls, found by their names in its form.
struct BatchControls {
  QGroupBox* InputBox;
  QListView* InputList;
  QPushButton* AddFilesButton;
  QPushButton* AddFolderButton;
  QPushButton* RemoveButton;
  QPushButton* RemoveAllButton;
  QPushButton* OutputFolderButton;
  QRadioButton* AskButton;
  QRadioButton* OverwriteButton;
  QRadioButton* SkipButton;
  QPushButton* StartButton;
  QPushButton* StopButton;
  QProgressBar* Progress;
  QTableView* ResultTable;
  QPlainTextEdit* LogView;
  QLabel* SummaryLabel;
  QPushButton* SaveButton;
};

template <typename Widget>
Widget* Named(const QWidget& window, const char* name) {
  return varnel::test::NamedChild<Widget>(window, QString::fromLatin1(name));
}

BatchControls Controls(const TBatchWindow& window) {
  return {
      .InputBox = Named<QGroupBox>(window, "InputBox"),
      .InputList = Named<QListView>(window, "InputList"),
      .AddFilesButton = Named<QPushButton>(window, "AddFilesButton"),
      .AddFolderButton = Named<QPushButton>(window, "AddFolderButton"),
      .RemoveButton = Named<QPushButton>(window, "RemoveButton"),
      .RemoveAllButton = Named<QPushButton>(window, "RemoveAllButton"),
      .OutputFolderButton = Named<QPushButton>(window, "OutputFolderButton"),
      .AskButton = Named<QRadioButton>(window, "AskButton"),
      .OverwriteButton = Named<QRadioButton>(window, "OverwriteButton"),
      .SkipButton = Named<QRadioButton>(window, "SkipButton"),
      .StartButton = Named<QPushButton>(window, "StartButton"),
      .StopButton = Named<QPushButton>(window, "StopButton"),
      .Progress = Named<QProgressBar>(window, "Progress"),
      .ResultTable = Named<QTableView>(window, "ResultTable"),
      .LogView = Named<QPlainTextEdit>(window, "LogView"),
      .SummaryLabel = Named<QLabel>(window, "SummaryLabel"),
      .SaveButton = Named<QPushButton>(window, "SaveButton"),
  };
}

// The overwrite question's answers by their place.
enum Answer { kOverwrite, kSkip, kOverwriteAll, kSkipAll, kStop };

QStringList OutcomeTexts(const TBatchWindow& window) {
  QStringList texts;
  for (const varnel::batch::FileResult& result : window.Results().Results()) texts << OutcomeText(result);
  return texts;
}

QStringList FilesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// A column of the table as it shows it, top to bottom.
QStringList ColumnShown(TBatchWindow& window, int column) {
  QStringList texts;
  const QAbstractItemModel& model = window.SortedResults();
  for (int row = 0; row < model.rowCount(); ++row) texts << model.index(row, column).data().toString();
  return texts;
}

// The message that a settings field's text raises when a conversion reads it.
QString FieldMessage(const varnel::SettingsFields& fields) {
  try {
    varnel::ReadSettings(fields);
  } catch (const varnel::ConversionError& error) {
    return QString::fromUtf8(error.what());
  }
  return {};
}

// varnel-convert's standard output of a batch split into each file's log,
// by the "== FILE" headings; the summary line apart.
struct ConverterListing {
  QMap<QString, QStringList> logs;
  QString summary;
};

ConverterListing SplitListing(const QString& out) {
  ConverterListing listing;
  QString file;
  for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (line.startsWith(QStringLiteral("== "))) {
      file = line.mid(3);
      listing.logs[file];
    } else if (line.startsWith(QStringLiteral("一括変換: "))) {
      listing.summary = line;
    } else {
      listing.logs[file] << line;
    }
  }
  return listing;
}

}  // namespace

class BatchWindowTest : public varnel::test::WindowTest {
  Q_OBJECT

 private slots:
  void init() {
    WindowTest::init();
    form1_->Timer1.stop();
    // A folder of each test's own: the suite's folder lasts for all of them.
    here_ = std::make_unique<QTemporaryDir>(dir_.filePath(QStringLiteral("XXXXXX")));
    QVERIFY(here_->isValid());
    out_ = Here("out");
    QVERIFY(QDir().mkpath(out_));
  }

  void toolsMenuSitsBeforeHelpAndOpensOneNonModalWindow() {
    const QList<QAction*> top = form1_->MainMenu1->actions();
    QCOMPARE(top.last(), form1_->Help1->menuAction());
    QMenu* tools = top[top.size() - 2]->menu();
    QVERIFY(tools != nullptr);
    QCOMPARE(tools->title(), QStringLiteral("ツール(&T)"));
    QCOMPARE(MenuTexts(tools).first(), QStringLiteral("一括変換(&B)…"));

    tools->actions()[0]->trigger();
    TBatchWindow* window = form1_->findChild<TBatchWindow*>();
    QVERIFY(window != nullptr);
    const BatchControls ui = Controls(*window);
    QVERIFY(window->isVisible() && window->isWindow() && !window->isModal());
    QCOMPARE(window->windowTitle(), QStringLiteral("一括変換"));
    tools->actions()[0]->trigger();
    QCOMPARE(form1_->findChildren<TBatchWindow*>().size(), 1);

    const QList<std::pair<QAbstractButton*, QString>> texts = {
        {ui.AddFilesButton, "ファイルを追加…"}, {ui.AddFolderButton, "フォルダーを追加…"},
        {ui.RemoveButton, "削除"},              {ui.RemoveAllButton, "すべて削除"},
        {ui.StartButton, "開始"},               {ui.StopButton, "中止"},
        {ui.SaveButton, "結果を保存…"},         {ui.AskButton, "確認する"},
        {ui.OverwriteButton, "上書きする"},     {ui.SkipButton, "スキップする"},
    };
    for (const auto& [button, text] : texts) QCOMPARE(button->text(), text);
    QVERIFY(ui.AskButton->isChecked());
    QVERIFY(!ui.StopButton->isEnabled());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    // Tab goes down the window from the list, which has the focus first.
    QCOMPARE(window->focusWidget(), ui.InputList);
    const QList<QWidget*> chain = {ui.InputList,   ui.AddFilesButton,  ui.AddFolderButton,
                                   ui.RemoveButton, ui.RemoveAllButton, ui.OutputFolderButton,
                                   ui.AskButton,    ui.StartButton,     ui.StopButton,
                                   ui.ResultTable,  ui.LogView,         ui.SaveButton};
    QCOMPARE(fixtures::TabVisits(ui.InputList, chain), chain);
  }

  // A folder brings the .mid and .midi files below it, in any case, but not
  // through a link to a folder, and no hidden ones; a file already listed
  // by any path is not listed again.
  void addsFilesAndTheMidiFilesBelowAFolderOnce() {
    const QString songs = Here("songs");
    const QString elsewhere = Here("elsewhere");
    for (const QString& folder : {songs + "/nested/deeper", songs + "/.cache", elsewhere}) QVERIFY(QDir().mkpath(folder));
    for (const QString& file : {songs + "/a.mid", songs + "/B.MIDI", songs + "/notes.txt", songs + "/.hidden.mid",
                                songs + "/nested/c.mid", songs + "/nested/deeper/d.midi", songs + "/.cache/g.mid",
                                elsewhere + "/e.mid"}) {
      fixtures::WriteBytes(file, kOneNoteFile);
    }
    QVERIFY(QFile::link(elsewhere, songs + "/linked"));
    QVERIFY(QFile::link(elsewhere + "/e.mid", songs + "/f.mid"));
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    QVERIFY(window.acceptDrops());
    QVERIFY(!ui.InputList->viewport()->acceptDrops());  // a drop on the list reaches the window

    Prompts().QueueFileChoice(songs);
    ui.AddFolderButton->click();
    const QStringList fromFolder = {songs + "/B.MIDI", songs + "/a.mid", songs + "/f.mid", songs + "/nested/c.mid",
                                    songs + "/nested/deeper/d.midi"};
    QCOMPARE(window.Inputs(), fromFolder);
    QCOMPARE(Prompts().ShownPrompts().back().fileRequest.kind, varnel::platform::FileDialogRequest::Kind::Folder);

    // Chosen one by one, any file goes in; f.mid is e.mid under another name.
    Prompts().QueueFilesChoice({songs + "/a.mid", elsewhere + "/e.mid", songs + "/notes.txt", songs + "/../songs/a.mid"});
    ui.AddFilesButton->click();
    QCOMPARE(window.Inputs(), fromFolder + QStringList{songs + "/notes.txt"});
    QCOMPARE(Prompts().ShownPrompts().back().fileRequest.kind, varnel::platform::FileDialogRequest::Kind::OpenSeveral);
    // Dropped again, the folder adds nothing.
    QVERIFY(fixtures::DragAndDrop(&window, {QUrl::fromLocalFile(songs)}));
    QCOMPARE(window.Inputs().size(), 6);
    QCOMPARE(ui.InputBox->title(), QStringLiteral("入力ファイル (6 件)"));

    ui.InputList->selectionModel()->select(ui.InputList->model()->index(1, 0), QItemSelectionModel::Select);
    ui.InputList->selectionModel()->select(ui.InputList->model()->index(5, 0), QItemSelectionModel::Select);
    ui.RemoveButton->click();
    QCOMPARE(window.Inputs(), (QStringList{songs + "/B.MIDI", songs + "/f.mid", songs + "/nested/c.mid",
                                           songs + "/nested/deeper/d.midi"}));
    // What was removed can come back.
    window.AddPaths({songs + "/a.mid"});
    QCOMPARE(window.Inputs().size(), 5);
    ui.RemoveAllButton->click();
    QCOMPARE(window.Inputs(), QStringList());
    QCOMPARE(ui.InputBox->title(), QStringLiteral("入力ファイル (0 件)"));
  }

  // Each refusal says why, in words the help explains.
  void theStartNeedsFilesAndAnOutputFolder_data() {
    QTest::addColumn<bool>("files");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << false << "out" << "変換するファイルを追加してください";
    QTest::newRow("no output folder") << true << "" << "出力フォルダーを選んでください";
    QTest::newRow("a folder that is not there") << true << "missing" << "出力フォルダーがありません";
  }
  void theStartNeedsFilesAndAnOutputFolder() {
    QFETCH(bool, files);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    if (files) window.AddPaths({Song("a.mid")});
    if (!folder.isEmpty()) window.SetOutputFolder(Here(folder));

    ui.StartButton->click();

    QVERIFY(!window.Running());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    QCOMPARE(Prompts().ShownPrompts()[0].kind, Kind::Message);
    QVERIFY2(Prompts().ShownPrompts()[0].text.startsWith(message), qPrintable(Prompts().ShownPrompts()[0].text));
    QCOMPARE(FilesIn(out_), QStringList());
    const QString help = QString::fromUtf8(fixtures::ReadBytes(QStringLiteral(VARNEL_HELP_DOCUMENT)));
    for (const QString& words : {QStringLiteral("name=\"batchwindow\""), QStringLiteral("ツール → 一括変換"), message}) {
      QVERIFY2(help.contains(words), qPrintable(words));
    }
  }

  void twoInputsWithOneOutputNameRefuseTheStartNamingBoth() {
    const QString first = Song("one/song.mid");
    const QString second = Song("two/song.mid");
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    window.AddPaths({Song("other.mid"), first, second});
    window.SetOutputFolder(out_);

    ui.StartButton->click();

    QVERIFY(!window.Running());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& box = Prompts().ShownPrompts()[0];
    QCOMPARE(box.kind, Kind::Message);
    QVERIFY2(box.text.contains(first) && box.text.contains(second), qPrintable(box.text));
    QCOMPARE(FilesIn(out_), QStringList());
    QCOMPARE(window.Results().rowCount(), 0);
  }

  // Read once at 開始 as a conversion reads them: the field's message, and
  // nothing written.
  void aSettingsFieldThatIsNotANumberStopsTheStart() {
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    window.AddPaths({Song("a.mid"), Song("b.mid")});
    window.SetOutputFolder(out_);
    form2_->Edit18->setText("abc");

    ui.StartButton->click();

    QVERIFY(!window.Running());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& error = Prompts().ShownPrompts()[0];
    QCOMPARE(error.kind, Kind::Error);
    QCOMPARE(error.text, FieldMessage(form2_->Fields()));
    QVERIFY2(error.text.contains("abc"), qPrintable(error.text));
    QCOMPARE(FilesIn(out_), QStringList());
    QCOMPARE(window.Results().rowCount(), 0);
  }

  void existingOutputs_data() {
    QTest::addColumn<QString>("when");  // the window's choice
    QTest::addColumn<QList<int>>("answers");  // to the questions, in turn; -1 closes the box
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QString>("written");  // per input: the output converted (c) or left as it was (-)
    const QString converted = QStringLiteral("変換済み");
    const QString skipped = QStringLiteral("スキップ");
    QTest::newRow("上書きする") << "overwrite" << QList<int>{} << QStringList{converted, converted, converted} << "ccc";
    QTest::newRow("スキップする") << "skip" << QList<int>{} << QStringList{skipped, skipped, skipped} << "---";
    QTest::newRow("確認する: 上書き, スキップ, 上書き")
        << "ask" << QList<int>{kOverwrite, kSkip, kOverwrite} << QStringList{converted, skipped, converted} << "c-c";
    QTest::newRow("確認する: すべて上書き")
        << "ask" << QList<int>{kOverwriteAll} << QStringList{converted, converted, converted} << "ccc";
    QTest::newRow("確認する: スキップ, すべてスキップ")
        << "ask" << QList<int>{kSkip, kSkipAll} << QStringList{skipped, skipped, skipped} << "---";
    QTest::newRow("確認する: 上書き, 中止") << "ask" << QList<int>{kOverwrite, kStop} << QStringList{converted} << "c--";
    QTest::newRow("確認する: 閉じる") << "ask" << QList<int>{-1} << QStringList{} << "---";
  }
  void existingOutputs() {
    QFETCH(QString, when);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, written);
    const QStringList names = {"a.mid", "b.mid", "c.mid"};
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    for (const QString& name : names) {
      window.AddPaths({Song(name)});
      fixtures::WriteBytes(QDir(out_).filePath(name), "old");
    }
    window.SetOutputFolder(out_);
    (when == "overwrite" ? ui.OverwriteButton : when == "skip" ? ui.SkipButton : ui.AskButton)->setChecked(true);
    for (const int answer : answers) Prompts().QueueChoice(answer < 0 ? std::nullopt : std::optional<int>(answer));

    RunToTheEnd(window);

    QCOMPARE(OutcomeTexts(window), outcomes);
    const std::vector<ScriptedPrompts::Shown> questions = Prompts().ShownOfKind(Kind::Choice);
    QCOMPARE(questions.size(), size_t(answers.size()));
    for (size_t i = 0; i < questions.size(); ++i) {
      QCOMPARE(questions[i].caption, QStringLiteral("確認"));
      QVERIFY(questions[i].text.contains(QDir(out_).filePath(names[int(i)])));
      QCOMPARE(questions[i].answers,
               (QStringList{"上書き", "スキップ", "すべて上書き", "すべてスキップ", "中止"}));
    }
    for (int i = 0; i < names.size(); ++i) {
      const QByteArray output = fixtures::ReadBytes(QDir(out_).filePath(names[i]));
      QCOMPARE(output == "old", written[i] == QLatin1Char('-'));
    }
    // A file not begun has no row; the summary says how many.
    const qsizetype notBegun = names.size() - outcomes.size();
    QCOMPARE(ui.SummaryLabel->text().contains(QStringLiteral("中止したため未処理 %1 件").arg(notBegun)), notBegun > 0);
    QCOMPARE(ui.Progress->value(), int(outcomes.size()));
  }

  // A folder where a file's output would go is refused as the conversion
  // refuses it, without the question, and left as it is.
  void anOutputThatIsAFolderStopsItsFileWithoutAQuestion() {
    TBatchWindow& window = Window();
    window.AddPaths({Song("a.mid"), Song("b.mid")});
    QVERIFY(QDir().mkpath(QDir(out_).filePath("a.mid")));
    window.SetOutputFolder(out_);

    RunToTheEnd(window);

    QCOMPARE(OutcomeTexts(window),
             (QStringList{QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kCannotOpenOutput)), "変換済み"}));
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    QVERIFY(QFileInfo(QDir(out_).filePath("a.mid")).isDir());
  }

  // The click is taken between two files: the files before it are whole,
  // the ones after it not begun, and no turn still queued converts another.
  void stopTakesEffectBetweenFiles() {
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    constexpr int kFiles = 200;
    constexpr int kNotes = 4;
    const QByteArray song = NotesSong(kNotes);
    for (int i = 0; i < kFiles; ++i) {
      window.AddPaths({Song(QStringLiteral("song%1.mid").arg(i, 3, 10, QLatin1Char('0')), song)});
    }
    window.SetOutputFolder(out_);
    // Ch1 mirrored around E3: the songs' key 60 becomes 64.
    form2_->Edit1->setText("-1");
    form2_->Edit17->setText("62");
    ui.StartButton->click();
    QVERIFY(window.Running());
    QVERIFY(ui.StopButton->isEnabled() && !ui.StartButton->isEnabled());
    // One file per turn of the message loop.
    const QDeadlineTimer deadline(30000);
    while (FilesIn(out_).size() < 3 && !deadline.hasExpired()) QCoreApplication::processEvents();
    QVERIFY(FilesIn(out_).size() >= 3);

    ui.StopButton->click();
    const QStringList outputs = FilesIn(out_);
    // Whatever the message loop still had waiting runs now.
    QTest::qWait(200);

    QVERIFY(!window.Running());
    QCOMPARE(FilesIn(out_), outputs);
    QVERIFY2(outputs.size() < kFiles, qPrintable(QString::number(outputs.size())));
    QCOMPARE(window.Results().rowCount(), outputs.size());
    // Each output whole: the input's length, and read to its end by the test's
    // own reader, with every note on the key the settings give.
    const fixtures::Bytes input(song.begin(), song.end());
    QVERIFY(!fixtures::ReadSmf(fixtures::Bytes(input.begin(), input.end() - 1)));  // the reader sees a cut file
    std::vector<fixtures::SmfEvent> expected;
    for (int i = 0; i < kNotes; ++i) {
      expected.push_back({.delta = 0x00, .status = 0x90, .data = {0x40, 0x40}});
      expected.push_back({.delta = 0x10, .status = 0x80, .data = {0x40, 0x00}});
    }
    expected.push_back({.delta = 0, .status = 0xFF, .metaType = 0x2F, .data = {}});
    for (const QString& name : outputs) {
      const QByteArray bytes = fixtures::ReadBytes(QDir(out_).filePath(name));
      QCOMPARE(bytes.size(), song.size());
      const std::optional<fixtures::SmfFile> output = fixtures::ReadSmf(fixtures::Bytes(bytes.begin(), bytes.end()));
      QVERIFY2(output.has_value(), qPrintable(name));
      QCOMPARE(output->tracks.size(), size_t{1});
      QVERIFY2(output->tracks[0] == expected, qPrintable(name));
    }
    QVERIFY(ui.SummaryLabel->text().contains(QStringLiteral("中止したため未処理 %1 件").arg(kFiles - outputs.size())));
    QVERIFY(ui.StartButton->isEnabled() && !ui.StopButton->isEnabled());
  }

  // A stop in the byte pass shows its message and offset, a refusal before
  // it the message alone; the batch goes on after both.
  void aFileThatStopsIsReportedInItsRowAndTheBatchGoesOn() {
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    const QString insideOutput = QDir(out_).filePath("mine.mid");
    fixtures::WriteBytes(insideOutput, kOneNoteFile);
    window.AddPaths({Song("first.mid"), Song("cut.mid", kCutFile), insideOutput, Song("last.mid", NotesSong(2))});
    window.SetOutputFolder(out_);
    ui.OverwriteButton->setChecked(true);

    RunToTheEnd(window);

    const QString truncated = QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kTruncated));
    QCOMPARE(OutcomeTexts(window),
             (QStringList{"変換済み", QStringLiteral("%1 (%2 バイト目)").arg(truncated).arg(kCutFile.size()),
                          QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kOutputIsInput)), "変換済み"}));
    QCOMPARE(fixtures::ReadBytes(insideOutput), kOneNoteFile);
    QCOMPARE(ColumnShown(window, ResultModel::kFirstCountColumn), (QStringList{"1", "1", "1", "2"}));
    QVERIFY(ui.SummaryLabel->text().startsWith(
        QStringLiteral("一括変換: 変換 2 件、停止 2 件 (%1: 1, %2: 1)、スキップ 0 件、衝突 0 件")
            .arg(truncated, QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kOutputIsInput)))));

    // The selected row's log: the conversion's, up to where it stopped.
    ui.ResultTable->selectRow(1);
    QStringList expected = DefaultSettingsLines();
    expected << QDir(out_).filePath("cut.mid");
    for (const std::string& line : Converted(kCutFile).lines) expected << QString::fromStdString(line);
    QCOMPARE(ui.LogView->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
    ui.ResultTable->selectRow(2);
    QCOMPARE(ui.LogView->toPlainText(), QString());
  }

  // Whatever a file's conversion throws stops that file alone: here the
  // question about its existing output throws, before the output is opened.
  void aFileWhoseConversionThrowsIsAStoppedRowAndTheBatchGoesOn_data() {
    QTest::addColumn<bool>("outOfMemory");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("lastLines");  // of the file's log, after the settings
    QTest::newRow("std::bad_alloc") << true << QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kOutOfMemory))
                                    << QStringList{};
    QTest::newRow("another exception")
        << false << QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kUnexpectedError))
        << QStringList{QString::fromUtf8(varnel::text::kUnexpectedErrorLog) + "the question broke"};
  }
  void aFileWhoseConversionThrowsIsAStoppedRowAndTheBatchGoesOn() {
    QFETCH(bool, outOfMemory);
    QFETCH(QString, message);
    QFETCH(QStringList, lastLines);
    // The application's prompts, with a question that throws, for this test.
    class ThrowingQuestion : public ScriptedPrompts {
     public:
      explicit ThrowingQuestion(bool outOfMemory) : outOfMemory_(outOfMemory) {}
      std::optional<int> AskChoice(const QString&, const QString&, const QStringList&) override {
        if (outOfMemory_) throw std::bad_alloc();
        throw std::runtime_error("the question broke");
      }

     private:
      bool outOfMemory_;
    };
    varnel::platform::Application->SetPrompts(std::make_unique<ThrowingQuestion>(outOfMemory));
    const auto restore = qScopeGuard(
        [] { varnel::platform::Application->SetPrompts(std::make_unique<ScriptedPrompts>()); });
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    window.AddPaths({Song("a.mid"), Song("b.mid", NotesSong(2))});
    fixtures::WriteBytes(QDir(out_).filePath("a.mid"), "old");
    window.SetOutputFolder(out_);

    RunToTheEnd(window);

    QCOMPARE(OutcomeTexts(window), (QStringList{message, "変換済み"}));
    QCOMPARE(Prompts().ShownOfKind(Kind::Error).size(), size_t{0});
    QVERIFY2(ui.SummaryLabel->text().startsWith(
                 QStringLiteral("一括変換: 変換 1 件、停止 1 件 (%1: 1)、スキップ 0 件").arg(message)),
             qPrintable(ui.SummaryLabel->text()));
    QCOMPARE(fixtures::ReadBytes(QDir(out_).filePath("a.mid")), QByteArray("old"));
    QCOMPARE(fixtures::ReadBytes(QDir(out_).filePath("b.mid")), NotesSong(2));  // default settings keep every note
    ui.ResultTable->selectRow(0);
    QCOMPARE(ui.LogView->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             DefaultSettingsLines() + lastLines);
  }

  void savesTheTableAsCsvAndAsJsonLines() {
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    const QString odd = Song("a,\"b\".mid", NotesSong(3));
    window.AddPaths({odd, Song("cut.mid", kCutFile), Song("kept.mid")});
    fixtures::WriteBytes(QDir(out_).filePath("kept.mid"), "old");
    window.SetOutputFolder(out_);
    ui.SkipButton->setChecked(true);
    RunToTheEnd(window);
    const QString csvPath = Here("results.csv");
    const QString jsonPath = Here("results.jsonl");

    Prompts().QueueFileChoice(csvPath);
    ui.SaveButton->click();
    Prompts().QueueFileChoice(jsonPath);
    ui.SaveButton->click();

    const QString truncated = QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kTruncated));
    const QByteArray csv = fixtures::ReadBytes(csvPath);
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList rows = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    QCOMPARE(rows, (QStringList{
                       "ファイル,結果,ノート,変更,下限で制限,上限で制限,ミュート,衝突,入力の重なり",
                       QStringLiteral("\"%1\",変換済み,3,0,0,0,0,0,0").arg(QString(odd).replace("\"", "\"\"")),
                       QStringLiteral("%1,%2 (%3 バイト目),1,0,0,0,0,0,0").arg(Here("songs/cut.mid"), truncated)
                           .arg(kCutFile.size()),
                       QStringLiteral("%1,スキップ,,,,,,,").arg(Here("songs/kept.mid")),
                       "",
                   }));

    const QStringList lines = QString::fromUtf8(fixtures::ReadBytes(jsonPath)).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[3], QString());
    std::vector<std::string> keys = {"file", "outcome", "stopped", "stop_reason", "stopped_at"};
    for (const varnel::ReportColumn& column : varnel::kReportColumns) {
      if (varnel::batch::BatchShows(column, {.repairs = true, .scales = true})) keys.push_back(column.jsonKey);
    }
    std::vector<nlohmann::ordered_json> objects;
    for (int i = 0; i < 3; ++i) {
      objects.push_back(nlohmann::ordered_json::parse(lines[i].toStdString()));
      std::vector<std::string> found;
      for (const auto& item : objects.back().items()) found.push_back(item.key());
      QCOMPARE(found, keys);
    }
    QCOMPARE(objects[0]["file"].get<std::string>(), odd.toStdString());
    QCOMPARE(objects[0]["outcome"].get<std::string>(), "converted");
    QVERIFY(objects[0]["stopped"].is_null() && objects[0]["stop_reason"].is_null() && objects[0]["stopped_at"].is_null());
    QCOMPARE(objects[0]["notes"].get<int64_t>(), 3);
    QCOMPARE(objects[1]["outcome"].get<std::string>(), "stopped");
    QCOMPARE(objects[1]["stopped"].get<std::string>(), std::string(varnel::StopMessage(varnel::StopReason::kTruncated)));
    QCOMPARE(objects[1]["stop_reason"].get<std::string>(), "truncated");
    QCOMPARE(objects[1]["stopped_at"].get<int64_t>(), int64_t(kCutFile.size()));
    QCOMPARE(objects[2]["outcome"].get<std::string>(), "skipped");
    QVERIFY(objects[2]["notes"].is_null());

    // Saved over an existing file after the question; not at all where it
    // cannot be written.
    Prompts().QueueFileChoice(csvPath);
    Prompts().QueueAnswer(false);
    Prompts().QueueFileChoice(Here("missing/results.csv"));
    ui.SaveButton->click();
    QVERIFY(!QFile::exists(Here("missing/results.csv")));
    QVERIFY(Prompts().ShownOfKind(Kind::Message).back().text.contains(Here("missing/results.csv")));
    QCOMPARE(fixtures::ReadBytes(csvPath), csv);
  }

  // With repairs asked for, the table and the saved results gain folded and
  // repaired notes (not the register's octaves, a channel's); the next batch
  // without repairs goes back to the report's own columns.
  void repairsAddTheirColumnsForTheirBatch() {
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    window.AddPaths({Song("colliding.mid", kCollidingSong)});
    window.SetOutputFolder(out_);
    ui.OverwriteButton->setChecked(true);
    form2_->Edit1->setText("0.5");
    std::array<varnel::ChannelRepairs, varnel::kChannelCount> repairs{};
    repairs[0].collisions = varnel::CollisionRepair::kShorten;
    form2_->Repairs.SetRepairs(repairs);
    RunToTheEnd(window);

    auto shownHeadings = [table = ui.ResultTable] {
      QStringList headings;
      for (int c = ResultModel::kFirstCountColumn; c < ResultModel::kColumnCount; ++c) {
        if (!table->isColumnHidden(c)) headings << ResultModel::Heading(c);
      }
      return headings;
    };
    const QStringList reportHeadings = {"ノート", "変更", "下限で制限", "上限で制限", "ミュート", "衝突", "入力の重なり"};
    QCOMPARE(shownHeadings(), reportHeadings + QStringList({"折り返し", "修復", "修復後の衝突"}));
    QCOMPARE(ColumnShown(window, ResultModel::kFirstCountColumn + 9), QStringList{"1"});  // 修復
    QCOMPARE(ColumnShown(window, ResultModel::kFirstCountColumn + 10), QStringList{"0"});  // 修復後の衝突
    const QString jsonPath = Here("repairs.jsonl");
    Prompts().QueueFileChoice(jsonPath);
    ui.SaveButton->click();
    const auto json = nlohmann::ordered_json::parse(fixtures::ReadBytes(jsonPath).toStdString());
    QCOMPARE(json["collisions"].get<int64_t>(), 1);
    QCOMPARE(json["folded"].get<int64_t>(), 0);
    QCOMPARE(json["collisions_repaired"].get<int64_t>(), 1);
    QCOMPARE(json["collisions_after"].get<int64_t>(), 0);
    QVERIFY(!json.contains("register_octaves"));

    form2_->Repairs.SetRepairs({});
    RunToTheEnd(window);
    QCOMPARE(shownHeadings(), reportHeadings);
  }

  // Every column of the report (kReportColumns) in the results: in the
  // model with its heading and tooltip, in the table and the CSV where the
  // settings ask for it, in JSON Lines always (but the register's octaves,
  // which have no sum), with the file's sum over its channels.
  void everyReportColumnIsInTheResultsWhereTheSettingsAskForIt_data() {
    QTest::addColumn<bool>("repairs");
    QTest::addColumn<bool>("scales");
    QTest::addColumn<QStringList>("shown");
    const QStringList plain = {"notes", "changed", "clamped_low", "clamped_high", "muted", "collisions", "input_overlaps"};
    QTest::newRow("without repairs") << false << false << plain;
    QTest::newRow("with repairs") << true << false
                                  << plain + QStringList{"folded", "collisions_repaired", "collisions_after"};
    QTest::newRow("with a scale") << false << true
                                  << plain + QStringList{"out_of_scale_before", "out_of_scale_after"};
  }
  void everyReportColumnIsInTheResultsWhereTheSettingsAskForIt() {
    QFETCH(bool, repairs);
    QFETCH(bool, scales);
    QFETCH(QStringList, shown);
    // The sums over the 16 channels of the report made up below.
    const std::map<std::string, int64_t> sums = {
        {"notes", 1720},         {"changed", 16},           {"clamped_low", 32},          {"clamped_high", 48},
        {"muted", 64},           {"collisions", 80},        {"input_overlaps", 96},       {"folded", 112},
        {"register_octaves", -16}, {"collisions_repaired", 128}, {"collisions_after", 144},
        {"out_of_scale_before", 160}, {"out_of_scale_after", 176}};
    const varnel::ReportTables tables{.repairs = repairs, .scales = scales};
    varnel::ConversionReport report;
    for (int ch = 0; ch < varnel::kChannelCount; ++ch) {
      varnel::ChannelReport& channel = report.channels[ch];
      channel.notes = 100 + ch;
      channel.changed = 1;
      channel.clampedLow = 2;
      channel.clampedHigh = 3;
      channel.muted = 4;
      channel.collisions = 5;
      channel.inputOverlaps = 6;
      channel.folded = 7;
      channel.registerOctaves = -1;
      channel.collisionsRepaired = 8;
      channel.collisionsAfter = 9;
      channel.outOfScaleBefore = 10;
      channel.outOfScaleAfter = 11;
    }
    ResultModel model;
    model.Clear(tables);
    model.Append({{.input = QStringLiteral("a.mid"), .counts = varnel::batch::CountsOf(report)}});
    const QString csv = QString::fromUtf8(varnel::batch::ResultsCsv(model.Results(), tables).mid(3));
    const QStringList csvHeadings = csv.split(QStringLiteral("\r\n"))[0].split(QLatin1Char(','));
    const auto json = nlohmann::ordered_json::parse(varnel::batch::ResultsJsonLines(model.Results()).toStdString());
    TBatchWindow& window = Window();
    window.AddPaths({Song("a.mid", NotesSong(1))});
    window.SetOutputFolder(out_);
    if (repairs) form2_->Repairs.SetRepairs({varnel::ChannelRepairs{.collisions = varnel::CollisionRepair::kMerge}});
    if (scales) {
      varnel::SettingsFields fields = form2_->Fields();
      fields.scales[3] = varnel::Scale::Named(2, varnel::ScaleMode::kDorian);
      form2_->SetFields(fields);
    }
    RunToTheEnd(window);
    QTableView* table = Controls(window).ResultTable;

    for (size_t c = 0; c < varnel::kReportColumns.size(); ++c) {
      const varnel::ReportColumn& column = varnel::kReportColumns[c];
      const int section = ResultModel::kFirstCountColumn + int(c);
      const QString heading = QString::fromUtf8(column.heading);
      QCOMPARE(model.headerData(section, Qt::Horizontal).toString(), heading);
      const QString toolTip = model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString();
      QVERIFY2(toolTip.startsWith(QString::fromUtf8(column.ToolTip(repairs))), qPrintable(toolTip));
      const bool isShown = shown.contains(QString::fromUtf8(column.jsonKey));
      QCOMPARE(table->isColumnHidden(section), !isShown);
      QCOMPARE(csvHeadings.contains(heading), isShown);
      QCOMPARE(json.contains(column.jsonKey), std::string(column.jsonKey) != "register_octaves");
      QVERIFY2(sums.contains(column.jsonKey), column.jsonKey);
      const int64_t sum = sums.at(column.jsonKey);
      QCOMPARE(model.data(model.index(0, section)).toString(), QString::number(sum));
      if (json.contains(column.jsonKey)) QCOMPARE(json[column.jsonKey].get<int64_t>(), sum);
    }
  }

  void theTableSortsByEachColumn() {
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    window.AddPaths({Song("b.mid", NotesSong(10)), Song("a.mid", NotesSong(9)), Song("c.mid", NotesSong(100))});
    window.SetOutputFolder(out_);
    RunToTheEnd(window);
    const int notes = ResultModel::kFirstCountColumn;
    QCOMPARE(ColumnShown(window, notes), (QStringList{"10", "9", "100"}));  // as converted

    ui.ResultTable->sortByColumn(notes, Qt::DescendingOrder);
    QCOMPARE(ColumnShown(window, notes), (QStringList{"100", "10", "9"}));
    ui.ResultTable->sortByColumn(ResultModel::kFileColumn, Qt::AscendingOrder);
    QCOMPARE(ColumnShown(window, notes), (QStringList{"9", "10", "100"}));
    // The log follows the row, wherever it stands.
    ui.ResultTable->selectRow(0);
    QVERIFY(ui.LogView->toPlainText().contains(QDir(out_).filePath("a.mid")));
  }

  // With the settings the batch used, not the dialog's of now.
  void aDoubleClickOpensTheCheckWindowOnTheRowsInput() {
    const QString song = Song("colliding.mid", kCollidingSong);
    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.AddPaths({Song("other.mid"), song});
    window.SetOutputFolder(out_);
    form2_->Edit1->setText("0.5");
    RunToTheEnd(window);
    QCOMPARE(ColumnShown(window, ResultModel::kFirstCountColumn + 5), (QStringList{"0", "1"}));  // 衝突
    form2_->Edit1->setText("1");

    const QPoint row = ui.ResultTable->visualRect(window.SortedResults().index(1, 0)).center();
    QTest::mouseClick(ui.ResultTable->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(ui.ResultTable->viewport(), Qt::LeftButton, {}, row);

    varnel::check::TCheckWindow* check = window.CheckWindow();
    QVERIFY(check != nullptr);
    QVERIFY(check->isVisible());
    QCOMPARE(check->windowTitle(), QStringLiteral("変換の確認 - ") + song);
    QCOMPARE(check->Check().report.channels[0].collisions, uint64_t{1});
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
  }

  // The same outputs, byte for byte, the same log and the same stop for
  // each file as varnel-convert --out-dir with the same settings, on the
  // public tunes and the files crafted to probe readers (many stop without
  // running status). Both run the batch's one step; what this holds is what
  // each hands it: the settings dialog's fields against the options, and
  // each one's answers about outputs.
  void outputsAndLogsAreTheConvertersOwn_data() {
    QTest::addColumn<bool>("runningStatus");
    QTest::newRow("running status off") << false;
    QTest::newRow("running status on") << true;
  }
  void outputsAndLogsAreTheConvertersOwn() {
    QFETCH(bool, runningStatus);
    const QString songs = Here("songs");
    QVERIFY(QDir().mkpath(songs));
    // Tunes of different composers share names: each copy is named by its folder too.
    QStringList inputs;
    for (const QString& file : varnel::batch::MidiFilesBelow(QStringLiteral(VARNEL_MIDI_SAMPLES))) {
      const QFileInfo info(file);
      inputs << QDir(songs).filePath(info.dir().dirName() + "-" + info.fileName());
      QVERIFY(QFile::copy(file, inputs.back()));
    }
    QVERIFY(inputs.size() > 150);
    // Ch1 mirrored around D3, Ch2's intervals halved, Ch3 E a semitone down, Ch10 muted.
    form2_->Edit1->setText("-1");
    form2_->Edit17->setText("62");
    form2_->Edit2->setText("0.5");
    form2_->CheckBox19->setChecked(true);
    form2_->Edit37->setText("-1");
    form2_->CheckBox10->setChecked(true);
    form2_->RunningStatusCheckBox->setChecked(runningStatus);
    QStringList options = {"--slope", "1=-1", "--base", "1=62", "--slope", "2=0.5", "--shift-on", "3",
                           "--shift", "E=-1", "--mute", "10"};
    if (runningStatus) options << "--running-status";
    const QString converterOut = Here("converter");
    QVERIFY(QDir().mkpath(converterOut));
    QProcess converter;
    converter.start(QStringLiteral(VARNEL_CONVERT), options + QStringList{"--out-dir", converterOut} + inputs);
    QVERIFY(converter.waitForFinished(60000));
    const ConverterListing listing = SplitListing(QString::fromUtf8(converter.readAllStandardOutput()));
    const QStringList converterStops = QString::fromUtf8(converter.readAllStandardError()).split(QLatin1Char('\n'));

    TBatchWindow& window = Window();
    const BatchControls ui = Controls(window);
    window.AddPaths({songs});
    QCOMPARE(window.Inputs().size(), inputs.size());
    window.SetOutputFolder(out_);
    RunToTheEnd(window);

    QCOMPARE(FilesIn(out_), FilesIn(converterOut));
    for (const QString& name : FilesIn(out_)) {
      QVERIFY2(fixtures::ReadBytes(QDir(out_).filePath(name)) == fixtures::ReadBytes(QDir(converterOut).filePath(name)),
               qPrintable(name));
    }
    int stopped = 0;
    for (const varnel::batch::FileResult& result : window.Results().Results()) {
      QStringList expected = listing.logs.value(result.input);
      expected.replaceInStrings(converterOut, out_);
      QCOMPARE(QString::fromStdString(result.log).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
      // Stopped for the same reason, or converted by both.
      const QString heading = result.input + ": ";
      const QStringList stop = converterStops.filter(QRegularExpression("^" + QRegularExpression::escape(heading)));
      QCOMPARE(stop, result.stop ? QStringList{heading + QString::fromUtf8(varnel::StopMessage(*result.stop))}
                                 : QStringList{});
      stopped += result.outcome == FileOutcome::kStopped;
    }
    QCOMPARE(window.Results().rowCount(), inputs.size());
    QVERIFY(stopped > 0);
    // The summary begins as the converter's.
    QVERIFY2(ui.SummaryLabel->text().startsWith(listing.summary + QStringLiteral("、スキップ 0 件、衝突 ")),
             qPrintable(ui.SummaryLabel->text() + "\n" + listing.summary));
  }

  void severalMidiFilesOrAFolderDroppedOnTheMainWindowOpenIt_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("onTheLog");
    for (const bool onTheLog : {false, true}) {
      const char* where = onTheLog ? "on the log" : "on the window";
      QTest::addRow("two MIDI files and a text file %s", where) << "files" << onTheLog;
      QTest::addRow("a folder %s", where) << "folder" << onTheLog;
    }
  }
  void severalMidiFilesOrAFolderDroppedOnTheMainWindowOpenIt() {
    QFETCH(QString, what);
    QFETCH(bool, onTheLog);
    const QString first = Song("first.mid");
    const QString second = Song("nested/second.MID");
    const QString text = Here("songs/notes.txt");
    fixtures::WriteBytes(text, "notes");
    Prompts().QueueFileChoice(first);
    form1_->Button1->click();
    const QList<QUrl> urls = what == "folder" ? QList<QUrl>{QUrl::fromLocalFile(Here("songs"))}
                                              : QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(text),
                                                            QUrl::fromLocalFile(second)};
    QWidget* target = onTheLog ? form1_->Memo1->viewport() : static_cast<QWidget*>(form1_);

    QVERIFY(fixtures::DragAndDrop(target, urls));

    TBatchWindow* window = form1_->findChild<TBatchWindow*>();
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(window->Inputs(), (QStringList{first, second}));
    // The input of the main window stays as it was.
    QCOMPARE(QString::fromStdString(form1_->InputFileName()), first);
    QCOMPARE(form1_->Memo1->Lines(), QStringList{first});
  }

 private:
  TBatchWindow& Window() { return varnel::batch::BatchWindowOf(*form1_); }
  QString Here(const QString& name) const { return here_->filePath(name); }

  // Writes a file under songs/ in the test's folder; returns its path.
  QString Song(const QString& name, const QByteArray& bytes = kOneNoteFile) {
    const QString path = Here("songs/" + name);
    QDir().mkpath(QFileInfo(path).path());
    fixtures::WriteBytes(path, bytes);
    return path;
  }

  void RunToTheEnd(TBatchWindow& window) {
    Controls(window).StartButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), 60000);
  }

  // The byte pass over `input` with the default settings, in memory.
  static fixtures::PassResult Converted(const QByteArray& input) {
    const fixtures::Bytes bytes(input.begin(), input.end());
    return fixtures::RunPass(bytes, varnel::ReadSettings(varnel::SettingsFields::Defaults()));
  }

  std::unique_ptr<QTemporaryDir> here_;
  QString out_;
};

int RunBatchWindowTests(int argc, char** argv) {
  BatchWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "BatchWindowTest.moc"
