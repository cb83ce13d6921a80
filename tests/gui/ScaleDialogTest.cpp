// The scale dialog: its item in ツール, the settings 適用 writes (those of
// varnel-convert's scale options for the same choices, into the chosen
// channels only), 宣言だけ and 外す, the axes it offers, a refused change
// of scale, the preview, and the choices kept while the program runs.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "GuiTestSupport.h"
#include "engine/SettingsFile.h"
#include "ui/ScaleDialog.h"
#include "ui/ScaleKeyboard.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

using varnel::PitchShifts;
using varnel::Scale;
using varnel::ScaleMode;
using varnel::SettingsFields;
using varnel::scales::TScaleDialog;
using varnel::scales::TScaleKeyboard;
using varnel::test::MenuTexts;

namespace {

// C major mirrored around E3, as the help works it out by hand: slope -1,
// base 64 and this table on the line's output.
constexpr PitchShifts kCMajorAroundE3 = {-1, -1, -1, -1, 0, -1, -1, -1, -1, 0, 0, 0};

// The choices of one case, made in the dialog as a person makes them, and
// varnel-convert's options for the same choices on channels `kChannels`.
struct ScaleCase {
  const char* name;
  int tonic;
  const char* mode;      // a label of the mode box
  const char* ownNotes;  // with mode 音名で指定
  const char* transform;  // the radio button's name
  const char* axis;
  int steps;
  int ties;
  int targetTonic;
  const char* targetMode;
  QStringList options;
};

// Every channel but 2 and 10 (unticked at first).
const QString kChannels = QStringLiteral("1,3-9,11-16");

// Each "--option =VALUE" as "--option CHANNELS=VALUE", "--option " as
// "--option CHANNELS".
QStringList Options(std::initializer_list<const char*> pairs) {
  QStringList options;
  for (const char* pair : pairs) {
    const QString text = QString::fromUtf8(pair);
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    options << text.left(space) << kChannels + text.mid(space + 1);
  }
  return options;
}

const ScaleCase kCases[] = {
    {"C major mirrored around E3", 0, "メジャー", "", "InvertButton", "E3", 0, 0, 0, "",
     Options({"--scale =C:major", "--diatonic-invert =E3"})},
    {"D dorian mirrored between F3 and G3", 2, "ドリアン", "", "InvertButton", "F3-G3", 0, 0, 0, "",
     Options({"--scale =D:dorian", "--diatonic-invert =F3-G3"})},
    {"D dorian three steps down", 2, "ドリアン", "", "TransposeButton", "", -3, 0, 0, "",
     Options({"--scale =D:dorian", "--diatonic-transpose =-3"})},
    {"a set of the user's own on A, snapped with ties up", 9, "音名で指定", "A, C, D, E, G", "SnapButton", "", 0, 1, 0,
     "", Options({"--scale =A:A,C,D,E,G", "--snap =up"})},
    {"D miyakobushi snapped", 2, "都節", "", "SnapButton", "", 0, 0, 0, "",
     Options({"--scale =D:miyakobushi", "--snap "})},
    {"C major to A natural minor", 0, "メジャー", "", "ChangeButton", "", 0, 0, 9, "ナチュラルマイナー",
     Options({"--scale =C:major", "--to-scale =A:natural_minor"})},
    {"G blues declared", 7, "ブルース", "", "DeclareButton", "", 0, 0, 0, "", Options({"--scale =G:blues"})},
};

}  // namespace

class ScaleDialogTest : public varnel::test::WindowTest {
  Q_OBJECT

 private:
  QMenu* Tools() const { return form1_->MainMenu1->findChild<QMenu*>(QStringLiteral("Tools1")); }

  // The dialog as ツール → 音階… shows it.
  TScaleDialog* Open() {
    for (QAction* item : Tools()->actions()) {
      if (item->objectName() == QStringLiteral("scale1")) item->trigger();
    }
    return form1_->findChild<TScaleDialog*>();
  }

  template <typename Widget>
  Widget* Get(const TScaleDialog* dialog, const QString& name) const {
    return varnel::test::NamedChild<Widget>(*dialog, name);
  }
  QComboBox* Box(const TScaleDialog* dialog, const char* name) const { return Get<QComboBox>(dialog, name); }
  QPushButton* Button(const TScaleDialog* dialog, const char* name) const { return Get<QPushButton>(dialog, name); }
  QString Status(const TScaleDialog* dialog) const { return Get<QLabel>(dialog, "StatusLabel")->text(); }

  void Choose(QComboBox* box, const QString& text) const {
    const int index = box->findText(text);
    if (index < 0) qFatal("no %s in %s", qPrintable(text), qPrintable(box->objectName()));
    box->setCurrentIndex(index);
  }

  void ChooseScale(TScaleDialog* dialog, int tonic, const QString& mode) const {
    Box(dialog, "TonicBox")->setCurrentIndex(tonic);
    Choose(Box(dialog, "ModeBox"), mode);
  }

  void ChooseCMajorAroundE3(TScaleDialog* dialog) const {
    ChooseScale(dialog, 0, QStringLiteral("メジャー"));
    Get<QRadioButton>(dialog, "InvertButton")->click();
    Choose(Box(dialog, "AxisBox"), QStringLiteral("E3"));
  }

  void Tick(TScaleDialog* dialog, int channel, bool on) const {
    Get<QCheckBox>(dialog, QStringLiteral("ChannelBox%1").arg(channel))->setChecked(on);
  }

  QStringList AxisTexts(TScaleDialog* dialog) const {
    QStringList texts;
    QComboBox* axes = Box(dialog, "AxisBox");
    for (int i = 0; i < axes->count(); ++i) texts << axes->itemText(i);
    return texts;
  }

 private slots:
  void theItemFollowsBatchInToolsAndOpensOneDialog() {
    QVERIFY(Tools() != nullptr);
    QCOMPARE(MenuTexts(Tools()).mid(0, 2), (QStringList{"一括変換(&B)…", "音階(&K)…"}));  // then ライブ(&L), where JACK is built in
    TScaleDialog* dialog = Open();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible() && dialog->isWindow() && !dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("音階"));
    Open();
    QCOMPARE(form1_->findChildren<TScaleDialog*>().size(), 1);
    // Every channel but 10 is ticked at first.
    for (int ch = 1; ch <= 16; ++ch) {
      QCOMPARE(Get<QCheckBox>(dialog, QStringLiteral("ChannelBox%1").arg(ch))->isChecked(), ch != 10);
    }
  }

  // The dialog's settings are those of varnel-convert's options for the
  // same choices, read back from --print-settings.
  void applyWritesWhatTheConverterOptionsWrite_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < std::size(kCases); ++i) QTest::newRow(kCases[i].name) << static_cast<int>(i);
  }
  void applyWritesWhatTheConverterOptionsWrite() {
    QFETCH(int, index);
    const ScaleCase& c = kCases[index];
    TScaleDialog* dialog = Open();
    Tick(dialog, 2, false);
    ChooseScale(dialog, c.tonic, QString::fromUtf8(c.mode));
    Get<QLineEdit>(dialog, "OwnNotesEdit")->setText(QString::fromUtf8(c.ownNotes));
    Get<QRadioButton>(dialog, c.transform)->click();
    if (*c.axis != '\0') Choose(Box(dialog, "AxisBox"), QString::fromUtf8(c.axis));
    Get<QSpinBox>(dialog, "StepsBox")->setValue(c.steps);
    Box(dialog, "TiesBox")->setCurrentIndex(c.ties);
    if (*c.targetMode != '\0') {
      Box(dialog, "TargetTonicBox")->setCurrentIndex(c.targetTonic);
      Choose(Box(dialog, "TargetModeBox"), QString::fromUtf8(c.targetMode));
    }
    QVERIFY2(Button(dialog, "ApplyButton")->isEnabled(), qPrintable(Status(dialog)));
    QTest::mouseClick(Button(dialog, "ApplyButton"), Qt::LeftButton);

    QProcess converter;
    converter.start(QStringLiteral(VARNEL_CONVERT), c.options + QStringList{"--print-settings"});
    QVERIFY(converter.waitForFinished(30000));
    QCOMPARE(converter.readAllStandardError(), QByteArray());
    QCOMPARE(converter.exitCode(), 0);
    const QByteArray fromConverter = converter.readAllStandardOutput();
    QVERIFY(fromConverter != QByteArray::fromStdString(varnel::SettingsText(SettingsFields::Defaults())));
    QCOMPARE(QByteArray::fromStdString(varnel::SettingsText(form2_->Fields())), fromConverter);
  }

  // The help's example written out: the chosen channels get slope -1, base
  // 64, the shift on and the table; channel 2 (unticked, typed by hand, with
  // a table of its own) and channel 10 stay as they were; an open check
  // window hears that the fields changed.
  void applyFillsExactlyTheChosenChannels() {
    SettingsFields before = SettingsFields::Defaults();
    before.SlopeText(1) = "0.5";
    before.BaseText(1) = "62";
    before.Mute(1) = true;
    before.channelShifts[1] = PitchShifts{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    before.BaseText(9) = "61";
    form2_->SetFields(before);
    TScaleDialog* dialog = Open();
    Tick(dialog, 2, false);
    ChooseCMajorAroundE3(dialog);
    QSignalSpy loaded(form2_, &TForm2::FieldsLoaded);
    QTest::mouseClick(Button(dialog, "ApplyButton"), Qt::LeftButton);
    QCOMPARE(loaded.count(), 1);

    const SettingsFields after = form2_->Fields();
    for (int ch = 0; ch < 16; ++ch) {
      const QByteArray which = "Ch" + QByteArray::number(ch + 1);
      if (ch == 1 || ch == 9) {
        QVERIFY2(after.SlopeText(ch) == before.SlopeText(ch) && after.BaseText(ch) == before.BaseText(ch), which);
        QVERIFY2(after.ShiftOn(ch) == before.ShiftOn(ch) && after.Mute(ch) == before.Mute(ch), which);
        QVERIFY2(after.channelShifts[ch] == before.channelShifts[ch], which);
        QVERIFY2(!after.scales[ch] && !after.targetScales[ch], which);
        continue;
      }
      QVERIFY2(after.SlopeText(ch) == "-1" && after.BaseText(ch) == "64" && after.ShiftOn(ch), which);
      QVERIFY2(after.channelShifts[ch] == kCMajorAroundE3, which);
      QVERIFY2(after.scales[ch] == Scale::Named(0, ScaleMode::kMajor) && !after.targetScales[ch], which);
      QVERIFY2(!after.Mute(ch), which);
    }
    // The shared table and the memos are not the dialog's.
    for (int pc = 0; pc < 12; ++pc) QCOMPARE(after.ShiftText(pc), before.ShiftText(pc));
    QVERIFY(after.memos == before.memos);
    const QString status = Status(dialog);
    QVERIFY2(status.endsWith(QStringLiteral("Ch1,3-9,11-16 の設定に書き込みました")), qPrintable(status));
  }

  // 宣言だけ sets the scale and nothing else; 外す takes the table and the
  // scale off the chosen channels and leaves their line.
  void declaringAndRemovingTouchOnlyTablesAndScales() {
    SettingsFields typed = SettingsFields::Defaults();
    typed.SlopeText(0) = "0.5";
    typed.BaseText(0) = "62";
    typed.channelShifts[0] = PitchShifts{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    form2_->SetFields(typed);
    TScaleDialog* dialog = Open();
    ChooseScale(dialog, 2, QStringLiteral("都節"));
    Get<QRadioButton>(dialog, "DeclareButton")->click();
    QTest::mouseClick(Button(dialog, "ApplyButton"), Qt::LeftButton);
    SettingsFields declared = form2_->Fields();
    QVERIFY(declared.texts == typed.texts);
    QVERIFY(declared.checks == typed.checks);
    QVERIFY(declared.channelShifts == typed.channelShifts);
    QCOMPARE(declared.scales[0], Scale::Named(2, ScaleMode::kMiyakobushi));
    QCOMPARE(declared.scales[9], std::nullopt);
    QCOMPARE(declared.scales[15], Scale::Named(2, ScaleMode::kMiyakobushi));

    ChooseCMajorAroundE3(dialog);
    QTest::mouseClick(Button(dialog, "ApplyButton"), Qt::LeftButton);
    for (int ch = 2; ch <= 16; ++ch) Tick(dialog, ch, false);
    QTest::mouseClick(Button(dialog, "RemoveButton"), Qt::LeftButton);
    const SettingsFields removed = form2_->Fields();
    QCOMPARE(removed.SlopeText(0), std::string("-1"));
    QCOMPARE(removed.channelShifts[0], std::nullopt);
    QCOMPARE(removed.scales[0], std::nullopt);
    QCOMPARE(removed.channelShifts[1], kCMajorAroundE3);
    QCOMPARE(removed.scales[1], Scale::Named(0, ScaleMode::kMajor));
    // With no channel ticked there is nothing to apply to.
    Tick(dialog, 1, false);
    QVERIFY(!Button(dialog, "ApplyButton")->isEnabled());
    QVERIFY(!Button(dialog, "RemoveButton")->isEnabled());
  }

  // The axes from C2 to C4: the scale's notes and the midpoints of
  // neighbours, counted by hand.
  void theAxesAreTheScaleNotesAndTheirMidpointsFromC2ToC4() {
    TScaleDialog* dialog = Open();
    ChooseScale(dialog, 0, QStringLiteral("メジャー"));
    const QStringList cMajor = {"C2", "C2-D2", "D2", "D2-E2", "E2", "E2-F2", "F2", "F2-G2", "G2", "G2-A2",
                                "A2", "A2-B2", "B2", "B2-C3", "C3", "C3-D3", "D3", "D3-E3", "E3", "E3-F3",
                                "F3", "F3-G3", "G3", "G3-A3", "A3", "A3-B3", "B3", "B3-C4", "C4"};
    QCOMPARE(cMajor.size(), 15 + 14);
    QCOMPARE(AxisTexts(dialog), cMajor);
    QCOMPARE(Box(dialog, "AxisBox")->currentText(), QStringLiteral("C3"));
    // D miyakobushi (D D# G A A#) has ten notes from C2 to C4, none of them C.
    Choose(Box(dialog, "AxisBox"), QStringLiteral("G3"));
    ChooseScale(dialog, 2, QStringLiteral("都節"));
    const QStringList miyakobushi = AxisTexts(dialog);
    QCOMPARE(miyakobushi.size(), 10 + 9);
    QCOMPARE(miyakobushi.first(), QStringLiteral("D2"));
    QCOMPARE(miyakobushi.mid(9, 4), (QStringList{"A#2-D3", "D3", "D3-D#3", "D#3"}));
    QCOMPARE(miyakobushi.last(), QStringLiteral("A#3"));
    // The axis chosen stays where the new scale has it.
    QCOMPARE(Box(dialog, "AxisBox")->currentText(), QStringLiteral("G3"));
  }

  void aChangeBetweenScalesOfDifferentSizesIsRefused() {
    TScaleDialog* dialog = Open();
    ChooseScale(dialog, 0, QStringLiteral("メジャー"));
    Get<QRadioButton>(dialog, "ChangeButton")->click();
    QVERIFY(Button(dialog, "ApplyButton")->isEnabled());
    Choose(Box(dialog, "TargetModeBox"), QStringLiteral("メジャーペンタトニック"));
    QVERIFY(!Button(dialog, "ApplyButton")->isEnabled());
    const Scale cMajor = Scale::Named(0, ScaleMode::kMajor);
    const varnel::ScaleChange toPentatonic{Scale::Named(0, ScaleMode::kMajorPentatonic)};
    const std::string refusal =
        varnel::TransformRefusalMessage(varnel::TransformRefusal::kSizesDiffer, cMajor, toPentatonic);
    QCOMPARE(Status(dialog), QString::fromStdString(refusal));
    QVERIFY(Status(dialog).contains(QStringLiteral("7 音")) && Status(dialog).contains(QStringLiteral("5 音")));
    // A set of the user's own without its tonic is no scale either.
    Choose(Box(dialog, "TargetModeBox"), QStringLiteral("ナチュラルマイナー"));
    QVERIFY(Button(dialog, "ApplyButton")->isEnabled());
    Choose(Box(dialog, "ModeBox"), QStringLiteral("音名で指定"));
    Get<QLineEdit>(dialog, "OwnNotesEdit")->setText(QStringLiteral("D,E,G"));
    QVERIFY(!Button(dialog, "ApplyButton")->isEnabled());
    QVERIFY2(Status(dialog).contains(QStringLiteral("主音 C")), qPrintable(Status(dialog)));
    // The longest message, for a word that is neither a mode nor a note, is
    // shown whole, and the picture keeps its height.
    Get<QLineEdit>(dialog, "OwnNotesEdit")->setText(QStringLiteral("CD"));
    QVERIFY(!Button(dialog, "ApplyButton")->isEnabled());
    QLabel* status = Get<QLabel>(dialog, "StatusLabel");
    QVERIFY2(status->text().contains(QStringLiteral("minor_pentatonic")), qPrintable(status->text()));
    QTRY_VERIFY(status->heightForWidth(status->width()) <= status->height());
    TScaleKeyboard* keyboard = Get<TScaleKeyboard>(dialog, "Keyboard");
    QCOMPARE(keyboard->height(), keyboard->sizeHint().height());
    QTest::mouseClick(Button(dialog, "ApplyButton"), Qt::LeftButton);
    QCOMPARE(form2_->Fields().scales[0], std::nullopt);
  }

  // C major around E3: D# lands on 64.5 and G# on 59.5, both rounded down;
  // the others are exact (C4 → G2, F#3 → C#3 ...).
  void thePreviewMarksTheRoundedPitchClasses() {
    TScaleDialog* dialog = Open();
    ChooseCMajorAroundE3(dialog);
    const QStringList expected = {"C → G",    "C# → F#", "D → F",  "D# → E ※", "E → E", "F → D",
                                  "F# → C#", "G → C",   "G# → B ※", "A → B",    "A# → A#", "B → A"};
    for (int pc = 0; pc < 12; ++pc) {
      QCOMPARE(Get<QLabel>(dialog, QStringLiteral("PreviewLabel%1").arg(pc + 1))->text(), expected[pc]);
    }
    const TScaleKeyboard::Keys& keys = Get<TScaleKeyboard>(dialog, "Keyboard")->KeysShown();
    const QList<int> white = {0, 2, 4, 5, 7, 9, 11};
    for (int pc = 0; pc < 12; ++pc) {
      QCOMPARE(keys[pc].inScale, white.contains(pc));
      QCOMPARE(keys[pc].rounded, pc == 3 || pc == 8);
      QCOMPARE(keys[pc].tonic, pc == 0);
      QCOMPARE(keys[pc].target, expected[pc].section(QLatin1Char(' '), 2, 2));
    }
    QVERIFY(Status(dialog).startsWith(QStringLiteral("※")));
    QVERIFY(Get<QLabel>(dialog, "WrittenLabel")->text().contains(QStringLiteral("傾き -1、基準 64")));
    // The picture is painted without trouble at its own size.
    TScaleKeyboard* keyboard = Get<TScaleKeyboard>(dialog, "Keyboard");
    QVERIFY(!keyboard->grab().isNull());
  }

  // Closed and opened again, the dialog shows what was chosen.
  void theChoicesStayWhileTheProgramRuns() {
    TScaleDialog* dialog = Open();
    ChooseScale(dialog, 4, QStringLiteral("琉球"));
    Get<QRadioButton>(dialog, "TransposeButton")->click();
    Get<QSpinBox>(dialog, "StepsBox")->setValue(-5);
    Tick(dialog, 3, false);
    QTest::mouseClick(Button(dialog, "CloseButton"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(Open(), dialog);
    QCOMPARE(Box(dialog, "TonicBox")->currentText(), QStringLiteral("E"));
    QCOMPARE(Box(dialog, "ModeBox")->currentText(), QStringLiteral("琉球"));
    QVERIFY(Get<QRadioButton>(dialog, "TransposeButton")->isChecked());
    QCOMPARE(Get<QSpinBox>(dialog, "StepsBox")->value(), -5);
    QVERIFY(!Get<QCheckBox>(dialog, "ChannelBox3")->isChecked());
  }
};

int RunScaleDialogTests(int argc, char** argv) {
  ScaleDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ScaleDialogTest.moc"
