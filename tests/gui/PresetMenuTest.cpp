// The menu プリセット: its items, opening and saving settings files with the
// standard dialogs, the listed presets with their descriptions, the folder
// action, what loading does to the settings dialog and the check window,
// saving that fails, and a round trip from the window to varnel-convert.
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "engine/SettingsFile.h"
#include "ui/CheckWindow.h"
#include "ui/PresetMenu.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

using varnel::SettingsFields;
using varnel::platform::FileDialogRequest;
using varnel::platform::ScriptedPrompts;
using varnel::presets::PresetCommands;
using varnel::test::Forms;
using varnel::test::Prompts;
using varnel::test::MenuTexts;
using Kind = ScriptedPrompts::Kind;

namespace {

// Ch1 mirrored around 63.5 (negative harmony in C), Ch10 muted, Ch2 shifted,
// with memos and running status.
const QByteArray kPresetFile = R"({
  "varnel_settings": 1,
  "description": "試しの設定",
  "running_status": true,
  "channels": [
    { "channel": 1, "slope": -1, "base": 63.5, "memo": "ベース" },
    { "channel": 2, "shift_on": true },
    { "channel": 10, "mute": true, "memo": "ドラム" }
  ],
  "shift": { "E": -1 }
})";

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

class PresetMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    forms_ = std::make_unique<Forms>();
    form1_ = forms_->form1;
    form2_ = forms_->form2;
    form1_->Timer1.stop();
    QVERIFY(dir_.isValid());
    user_ = dir_.filePath("user/presets");
    shipped_ = dir_.filePath("shipped");
    QDir().mkpath(shipped_);
    Commands()->SetFolders({user_, shipped_});
    preset_ = dir_.filePath("preset.json");
    varnel::test::WriteBytes(preset_, kPresetFile);
  }
  void cleanup() {
    forms_.reset();
    QCOMPARE(Prompts().UnansweredCount(), 0);
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
  }

  void theMenuHasOpenSaveThePresetsAndTheFolder() {
    QCOMPARE(Menu()->title(), QStringLiteral("プリセット(&P)"));
    QCOMPARE(form1_->MainMenu1->actions().at(2), Menu()->menuAction());
    Commands()->ListInMenu();
    QCOMPARE(MenuTexts(Menu()), (QStringList{"開く(&O)…", "保存(&S)…", "-", "プリセットはありません", "-",
                                             "プリセットのフォルダーを開く"}));
    QVERIFY(!Menu()->actions().at(3)->isEnabled());
    QVERIFY(Menu()->toolTipsVisible());
  }

  // The user's presets by name, then the shipped ones by name and marked,
  // each with its description as the tooltip; opening the menu lists them
  // afresh.
  void presetsAreListedAndChoosingOneLoadsIt() {
    QDir().mkpath(user_);
    varnel::test::WriteBytes(user_ + "/mine B.json", kPresetFile);
    varnel::test::WriteBytes(user_ + "/mine A&B.json", R"({"varnel_settings": 1})");
    varnel::test::WriteBytes(user_ + "/notes.txt", "not a preset");
    varnel::test::WriteBytes(shipped_ + "/反転.json", R"({"varnel_settings": 1, "description": "上下反転"})");
    varnel::test::WriteBytes(shipped_ + "/壊れた.json", "{");
    emit Menu()->aboutToShow();

    QCOMPARE(MenuTexts(Menu()), (QStringList{"開く(&O)…", "保存(&S)…", "-", "mine A&&B", "mine B", "反転（付属）",
                                             "壊れた（付属）", "-", "プリセットのフォルダーを開く"}));
    QCOMPARE(Menu()->actions().at(4)->toolTip(), QStringLiteral("試しの設定"));
    QCOMPARE(Menu()->actions().at(5)->toolTip(), QStringLiteral("上下反転"));

    Menu()->actions().at(4)->trigger();
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    ExpectPresetFileLoaded();

    // Listed afresh: a preset saved since then shows, none twice.
    varnel::test::WriteBytes(user_ + "/mine C.json", R"({"varnel_settings": 1})");
    emit Menu()->aboutToShow();
    QCOMPARE(MenuTexts(Menu()).mid(3, 5), (QStringList{"mine A&&B", "mine B", "mine C", "反転（付属）", "壊れた（付属）"}));
    QCOMPARE(Menu()->actions().size(), 10);
  }

  // Shipped presets of a group go into a submenu of their own, marked, with
  // the group's name left off their items and names that end in a pitch
  // class in chromatic order (a name whose ending is not one, "Bb", after
  // them); choosing one loads it.
  void groupsOfPresetsAreSubmenus() {
    for (const char* tonic : {"A#", "C", "Bb", "F#", "C#", "B", "A"}) {
      // F# alone mirrors Ch1, to see which one a choice loads.
      const QString channels = QString::fromLatin1(tonic) == "F#" ? R"(, "channels": [{"channel": 1, "slope": -1}])" : "";
      varnel::test::WriteBytes(shipped_ + "/和声 " + tonic + ".json",
                               QStringLiteral(R"({"varnel_settings": 1, "group": "和声", "description": "%1"%2})")
                                   .arg(QString::fromLatin1(tonic), channels)
                                   .toUtf8());
    }
    varnel::test::WriteBytes(shipped_ + "/短調へ.json", R"({"varnel_settings": 1, "group": "音階"})");
    varnel::test::WriteBytes(shipped_ + "/反転.json", R"({"varnel_settings": 1})");
    emit Menu()->aboutToShow();

    QCOMPARE(MenuTexts(Menu()), (QStringList{"開く(&O)…", "保存(&S)…", "-", "和声（付属）", "音階（付属）", "反転（付属）", "-",
                                             "プリセットのフォルダーを開く"}));
    QMenu* harmony = Menu()->actions().at(3)->menu();
    QVERIFY(harmony != nullptr);
    QCOMPARE(MenuTexts(harmony), (QStringList{"C", "C#", "F#", "A", "A#", "B", "Bb"}));
    QCOMPARE(harmony->actions().at(1)->toolTip(), QStringLiteral("C#"));
    QCOMPARE(MenuTexts(Menu()->actions().at(4)->menu()), QStringList{"短調へ"});

    QCOMPARE(form2_->Fields().SlopeText(0), std::string("1"));
    harmony->actions().at(2)->trigger();
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    QCOMPARE(form2_->Fields().SlopeText(0), std::string("-1"));
    // Listed afresh, the groups are not listed twice.
    emit Menu()->aboutToShow();
    QCOMPARE(Menu()->actions().size(), 8);
  }

  void openLoadsTheChosenFileIntoTheSettingsDialog() {
    QDir().mkpath(user_);
    Prompts().QueueFileChoice(preset_);
    OpenItem()->trigger();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const FileDialogRequest& open = Prompts().ShownPrompts()[0].fileRequest;
    QCOMPARE(open.kind, FileDialogRequest::Kind::Open);
    QCOMPARE(open.nameFilters, QStringList{"Varnel の設定 (*.json)"});
    QCOMPARE(open.fileName, QDir(user_).absolutePath() + "/");
    ExpectPresetFileLoaded();
    // The main window is as it was.
    QCOMPARE(form1_->Memo1->Lines(), QStringList());
    QCOMPARE(form1_->StatusBar1->SimpleText(), QString());
  }

  void aRefusedFileChangesNothingAndSaysWhy() {
    form2_->Edit1->setText("0.5");
    const QString bad = dir_.filePath("bad.json");
    varnel::test::WriteBytes(bad, R"({"varnel_settings": 1, "channels": [{"channel": 0, "slope": -1}]})");
    Prompts().QueueFileChoice(bad);
    OpenItem()->trigger();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{2});
    const ScriptedPrompts::Shown& error = Prompts().ShownPrompts()[1];
    QCOMPARE(error.kind, Kind::Error);
    QCOMPARE(error.caption, QStringLiteral("Varnel"));
    QCOMPARE(error.text, "設定ファイル " + bad +
                             " を読めません: \"channels\" の 1 番目の項目の \"channel\" の値 0 は 1〜16 のチャンネル番号ではありません");
    SettingsFields expected = SettingsFields::Defaults();
    expected.SlopeText(0) = "0.5";
    QVERIFY(form2_->Fields().texts == expected.texts);
  }

  void skippedKeysAreNamedAfterLoading() {
    varnel::test::WriteBytes(preset_, R"({"varnel_settings": 1, "channels": [{"channel": 3, "slope": 2, "swing": 0.6}],
                                         "theme": "dark"})");
    Prompts().QueueFileChoice(preset_);
    OpenItem()->trigger();

    QCOMPARE(form2_->Edit3->text(), QStringLiteral("2"));
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{2});
    const ScriptedPrompts::Shown& box = Prompts().ShownPrompts()[1];
    QCOMPARE(box.kind, Kind::Message);
    QCOMPARE(box.text, "設定ファイル " + preset_ + " の知らないキー チャンネル 3 の \"swing\" を読み飛ばしました\n" +
                           "設定ファイル " + preset_ + " の知らないキー \"theme\" を読み飛ばしました");
  }

  // Saving makes the user's folder, starts the dialog there, and writes the
  // fields as a conversion reads them, numbers typed in Japanese included.
  void saveWritesTheDialogsFieldsIntoTheUsersFolder() {
    QVERIFY(!QFileInfo::exists(user_));
    form2_->Edit1->setText(QStringLiteral("\u2212\uFF11"));        // −１
    form2_->Edit17->setText(QStringLiteral("\uFF16\uFF13.\uFF15"));  // ６３.５
    form2_->Edit50->setText(QStringLiteral("ベース"));
    form2_->CheckBox26->setChecked(true);  // Ch10 shift on
    form2_->RunningStatusCheckBox->setChecked(true);
    const QString path = user_ + "/neg.json";
    Prompts().QueueFileChoice(path);
    SaveItem()->trigger();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const FileDialogRequest& save = Prompts().ShownPrompts()[0].fileRequest;
    QCOMPARE(save.kind, FileDialogRequest::Kind::Save);
    QCOMPARE(save.nameFilters, QStringList{"Varnel の設定 (*.json)"});
    QCOMPARE(save.defaultSuffix, QStringLiteral("json"));
    QCOMPARE(save.fileName, QDir(user_).absolutePath() + "/");
    const QString written = QString::fromUtf8(varnel::test::ReadBytes(path));
    QCOMPARE(written, Text(varnel::SettingsText(form2_->Fields())));
    QVERIFY2(written.contains(R"({ "channel": 1, "slope": -1, "base": 63.5, "shift_on": false, "mute": false, "memo": "ベース",)"),
             qPrintable(written));
    QVERIFY(written.contains(R"("running_status": true)"));
    QVERIFY(written.contains(R"({ "channel": 10, "slope": 1, "base": 60, "shift_on": true,)"));
  }

  void savingOverAFileAsksFirst() {
    const QString path = dir_.filePath("old.json");
    varnel::test::WriteBytes(path, "old");
    form2_->Edit1->setText("-1");
    Prompts().QueueFileChoice(path);
    Prompts().QueueAnswer(false);
    Prompts().QueueFileCancel();  // No shows the dialog again, as the conversion's question does
    SaveItem()->trigger();
    QCOMPARE(varnel::test::ReadBytes(path), QByteArray("old"));
    QCOMPARE(Prompts().ShownPrompts()[1].kind, Kind::Question);
    QCOMPARE(Prompts().ShownPrompts()[1].text, QStringLiteral("上書きしますか？"));
    QCOMPARE(Prompts().ShownPrompts()[2].kind, Kind::FileDialog);

    Prompts().Forget();
    Prompts().QueueFileChoice(path);
    Prompts().QueueAnswer(true);
    SaveItem()->trigger();
    QCOMPARE(QString::fromUtf8(varnel::test::ReadBytes(path)), Text(varnel::SettingsText(form2_->Fields())));
  }

  void aFieldThatIsNotANumberIsNotSaved() {
    form2_->Edit20->setText("abc");
    const QString path = dir_.filePath("x.json");
    Prompts().QueueFileChoice(path);
    SaveItem()->trigger();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{2});
    QCOMPARE(Prompts().ShownPrompts()[1].kind, Kind::Error);
    QCOMPARE(Prompts().ShownPrompts()[1].text, QStringLiteral("設定を保存できません: 設定の Ch4 の 基準: 'abc' は数値ではありません"));
    QVERIFY(!QFileInfo::exists(path));
  }

  // Over an existing preset in a folder that cannot be written: the old file
  // stays whole, and the box says why.
  void aFolderThatCannotBeWrittenKeepsTheOldPreset() {
    QDir().mkpath(user_);
    const QString path = user_ + "/mine.json";
    varnel::test::WriteBytes(path, kPresetFile);
    // Reachable by everyone, the presets' folder writable by no one.
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (const QString& folder : {dir_.path(), dir_.filePath("user")}) QFile::setPermissions(folder, open);
    QFile::setPermissions(user_, open & ~QFileDevice::WriteOwner);
    form2_->Edit1->setText("-1");
    Prompts().QueueFileChoice(path);
    Prompts().QueueAnswer(true);
    {
      varnel::test::AsUnprivilegedUser user;
      if (!user.Held()) QSKIP("running as root with no unprivileged user to become");
      SaveItem()->trigger();
    }
    QFile::setPermissions(user_, open);

    QCOMPARE(varnel::test::ReadBytes(path), kPresetFile);
    QCOMPARE(QDir(user_).entryList(QDir::Files | QDir::Hidden), QStringList{"mine.json"});
    const ScriptedPrompts::Shown& error = Prompts().ShownPrompts().back();
    QCOMPARE(error.kind, Kind::Error);
    QCOMPARE(error.text, "設定ファイル " + path +
                             " を保存できません (同じフォルダーに一時ファイルを作れません): 権限がありません。"
                             "ファイルは何も変わっていません");
  }

  void theFolderActionOpensTheUsersFolderInTheFileManager() {
    FolderItem()->trigger();
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    QCOMPARE(Prompts().ShownPrompts()[0].kind, Kind::Folder);
    QCOMPARE(Prompts().ShownPrompts()[0].caption, user_);
    QVERIFY(QFileInfo(user_).isDir());
  }

  void loadingAPresetUpdatesTheCheckWindow() {
    const QString song = dir_.filePath("song.mid");
    varnel::test::WriteBytes(song, varnel::test::AsQByteArray(varnel::test::OneNoteSong()));
    Prompts().QueueFileChoice(song);
    form1_->Button1->click();
    form1_->MainMenu1->actions().at(1)->menu()->actions().at(0)->trigger();
    auto* window = form1_->findChild<varnel::check::TCheckWindow*>();
    QVERIFY(window != nullptr);
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("ChannelTable"));
    QVERIFY(table != nullptr);
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("0"));  // no note changed

    Prompts().QueueFileChoice(preset_);
    OpenItem()->trigger();
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1"));  // 60 now becomes 67
    window->close();
  }

  // What the window converts, a preset saved from it converts the same in
  // varnel-convert, to the byte, on a real tune.
  void aSavedPresetConvertsInVarnelConvertAsTheWindowDoes() {
    const QString tune = QStringLiteral(VARNEL_MIDI_SAMPLES "/tunes/Avgvst/ComplexityInHerEyes.mid");
    // Typed as a person would, in Japanese too.
    for (int row = 1; row <= 16; ++row) {
      if (row != 10) form2_->findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(row))->setText(QStringLiteral("\u2212\uFF11"));
      if (row != 10) form2_->findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(16 + row))->setText("63.5");
    }
    form2_->Edit2->setText("0.1");
    form2_->Edit37->setText(QStringLiteral("\uFF0D\uFF11"));  // E shifted by －１
    form2_->CheckBox19->setChecked(true);                      // Ch3 shift on
    form2_->CheckBox16->setChecked(true);                      // Ch16 muted
    form2_->RunningStatusCheckBox->setChecked(true);
    ConvertsInVarnelConvertAsInTheWindow(tune);
  }

  // The same with each channel's range and repairs: shorten on Ch1, merge
  // on Ch2 (whose slope 0.1 makes its keys collide), a folded range on
  // Ch3, the register kept on Ch4.
  void aSavedPresetWithRepairsConvertsInVarnelConvertAsTheWindowDoes() {
    const QString tune = QStringLiteral(VARNEL_MIDI_SAMPLES "/tunes/Avgvst/ComplexityInHerEyes.mid");
    for (int row = 1; row <= 4; ++row) {
      form2_->findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(row))->setText(row == 2 ? "0.1" : "0.5");
    }
    form2_->RunningStatusCheckBox->setChecked(true);
    varnel::SettingsFields fields = form2_->Fields();
    fields.repairs[0].collisions = varnel::CollisionRepair::kShorten;
    fields.repairs[1].collisions = varnel::CollisionRepair::kMerge;
    fields.repairs[2] = {.low = 55, .high = 66, .outOfRange = varnel::OutOfRange::kFold};
    fields.repairs[3].keepRegister = true;
    form2_->SetFields(fields);
    ConvertsInVarnelConvertAsInTheWindow(tune);
    QVERIFY(form1_->Memo1->Lines().constLast().startsWith(QStringLiteral("ch 3修復＝")));
  }

 private:
  // Converts `tune` in the window, saves the settings from the menu and
  // converts `tune` with them in varnel-convert: the same bytes.
  void ConvertsInVarnelConvertAsInTheWindow(const QString& tune) {
    const QString fromWindow = dir_.filePath("window.mid");
    Prompts().QueueFileChoice(tune);
    form1_->Button1->click();
    Prompts().QueueFileChoice(fromWindow);
    form1_->Button3->click();
    QVERIFY(form1_->Memo1->Lines().contains(QStringLiteral("終了")));

    const QString preset = dir_.filePath("round-trip.json");
    Prompts().QueueFileChoice(preset);
    SaveItem()->trigger();
    QCOMPARE(Prompts().UnansweredCount(), 0);
    const QString fromConverter = dir_.filePath("converter.mid");
    QProcess converter;
    converter.start(QStringLiteral(VARNEL_CONVERT), {"--settings", preset, tune, fromConverter});
    QVERIFY(converter.waitForFinished(30000));
    QCOMPARE(converter.exitCode(), 0);
    QCOMPARE(converter.readAllStandardError(), QByteArray());

    const QByteArray converted = varnel::test::ReadBytes(fromWindow);
    QVERIFY(converted != varnel::test::ReadBytes(tune));
    QCOMPARE(varnel::test::ReadBytes(fromConverter), converted);
  }

 private slots:

  // The help explains the menu, settings files and negative harmony.
  void shippedHelpExplainsPresetsAndNegativeHarmony() {
    const QString help = QString::fromUtf8(varnel::test::ReadBytes(QStringLiteral(VARNEL_HELP_DOCUMENT)));
    for (const char* words : {"name=\"presets\"", "name=\"negative\"", "プリセット → 開く…", "プリセット → 保存…",
                              "プリセットのフォルダーを開く", "（付属）", "\"varnel_settings\": 1", "--settings",
                              "--print-settings", "<b>63.5</b>", "<b>t + 3.5</b>", "127 − n"}) {
      QVERIFY2(help.contains(QString::fromUtf8(words)), words);
    }
    // Every menu item's text, without its mnemonic, is in the help.
    Commands()->ListInMenu();
    for (const QAction* item : Menu()->actions()) {
      if (item->isSeparator() || !item->isEnabled()) continue;
      QString text = item->text();
      text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
      QVERIFY2(help.contains(text), qPrintable(text));
    }
  }

 private:
  QMenu* Menu() const { return form1_->findChild<QMenu*>(QStringLiteral("Preset1")); }
  PresetCommands* Commands() const { return Menu()->findChild<PresetCommands*>(); }
  QAction* OpenItem() const { return Menu()->findChild<QAction*>(QStringLiteral("presetOpen1")); }
  QAction* SaveItem() const { return Menu()->findChild<QAction*>(QStringLiteral("presetSave1")); }
  QAction* FolderItem() const { return Menu()->findChild<QAction*>(QStringLiteral("presetFolder1")); }

  // kPresetFile in the settings dialog, over the defaults.
  void ExpectPresetFileLoaded() {
    SettingsFields expected = SettingsFields::Defaults();
    expected.readRunningStatus = true;
    expected.SlopeText(0) = "-1";
    expected.BaseText(0) = "63.5";
    expected.memos[0] = "ベース";
    expected.ShiftOn(1) = true;
    expected.Mute(9) = true;
    expected.memos[9] = "ドラム";
    expected.ShiftText(4) = "-1";
    const SettingsFields loaded = form2_->Fields();
    QVERIFY(loaded.texts == expected.texts);
    QVERIFY(loaded.checks == expected.checks);
    QVERIFY(loaded.memos == expected.memos);
    QCOMPARE(loaded.readRunningStatus, true);
    // As the widgets show them.
    QCOMPARE(form2_->Edit17->text(), QStringLiteral("63.5"));
    QCOMPARE(form2_->Edit59->text(), QStringLiteral("ドラム"));
    QVERIFY(form2_->CheckBox10->isChecked());
    QVERIFY(form2_->RunningStatusCheckBox->isChecked());
  }

  std::unique_ptr<Forms> forms_;
  TForm1* form1_ = nullptr;
  TForm2* form2_ = nullptr;
  QTemporaryDir dir_;
  QString user_;
  QString shipped_;
  QString preset_;
};

int RunPresetMenuTests(int argc, char** argv) {
  PresetMenuTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PresetMenuTest.moc"
