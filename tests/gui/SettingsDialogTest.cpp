// The settings dialog: its grid, defaults and texts, what the conversion
// reads from it, how it closes, and its tab order.
#include <QCheckBox>
#include <QComboBox>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "GuiTestSupport.h"
#include "engine/NumberText.h"
#include "engine/SettingsFile.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

using namespace Qt::StringLiterals;
using varnel::test::Forms;

namespace {

int RowTop(int row) { return 24 + 16 * (row - 1); }

QWidget* Field(const TForm2* form, const QString& name) { return form->findChild<QWidget*>(name); }

}  // namespace

class SettingsDialogTest : public varnel::test::WindowTest {
  Q_OBJECT

 private slots:

  // Every field of a column, row by row: name, left, width, height.
  void columnsArePlacedRowByRow_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("firstNumber");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QRect>("firstRowGeometry");
    QTest::newRow("傾き") << "Edit" << 1 << 16 << QRect(40, 24, 41, 20);
    QTest::newRow("基準") << "Edit" << 17 << 16 << QRect(104, 24, 41, 20);
    QTest::newRow("シフトON") << "CheckBox" << 17 << 16 << QRect(176, 24, 17, 17);
    QTest::newRow("ミュート") << "CheckBox" << 1 << 16 << QRect(232, 24, 17, 17);
    QTest::newRow("メモ") << "Edit" << 50 << 16 << QRect(268, 24, 73, 20);
    QTest::newRow("シフト") << "Edit" << 33 << 12 << QRect(400, 24, 41, 20);
    QTest::newRow("Ch labels") << "LabelCh" << 1 << 16 << QRect(8, 24, -1, -1);
    QTest::newRow("pitch labels") << "LabelPitch" << 1 << 12 << QRect(376, 24, -1, -1);
  }
  void columnsArePlacedRowByRow() {
    QFETCH(QString, prefix);
    QFETCH(int, firstNumber);
    QFETCH(int, rows);
    QFETCH(QRect, firstRowGeometry);
    for (int row = 1; row <= rows; ++row) {
      const QString name = prefix + QString::number(firstNumber + row - 1);
      QWidget* field = Field(forms_->form2, name);
      QVERIFY2(field != nullptr, qPrintable(name));
      QCOMPARE(field->parentWidget(), forms_->form2->Panel1);
      QCOMPARE(field->pos(), QPoint(firstRowGeometry.left(), RowTop(row)));
      if (firstRowGeometry.width() > 0) QCOMPARE(field->size(), firstRowGeometry.size());
    }
  }

  void dialogFrameAndOutsideControls() {
    TForm2& f = *forms_->form2;
    QCOMPARE(f.windowTitle(), QStringLiteral("設定"));
    QCOMPARE(f.size(), QSize(561, 384));
    QCOMPARE(f.minimumSize(), f.maximumSize());
    QCOMPARE(f.Panel1->geometry(), QRect(8, 8, 457, 337));
    QCOMPARE(f.Button1->geometry(), QRect(480, 352, 65, 25));
    QCOMPARE(f.Button1->text(), QStringLiteral("OK"));
    QCOMPARE(f.Memo1->geometry(), QRect(472, 8, 81, 337));
  }

  void labelsCarryTheDesignedTexts() {
    const TForm2& f = *forms_->form2;
    QCOMPARE(f.HeadingSlope->text(), QStringLiteral("傾き"));
    QCOMPARE(f.HeadingBase->text(), QStringLiteral("基準"));
    QCOMPARE(f.HeadingShiftOn->text(), QStringLiteral("シフトON"));
    QCOMPARE(f.HeadingMute->text(), QStringLiteral("ミュート"));
    QCOMPARE(f.HeadingMemo->text(), QStringLiteral("メモ"));
    QCOMPARE(f.HeadingShift->text(), QStringLiteral("シフト"));
    const QStringList pitches = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A$", "B"};
    for (int i = 1; i <= 12; ++i) {
      QCOMPARE(f.findChild<QLabel*>(QStringLiteral("LabelPitch%1").arg(i))->text(), pitches[i - 1]);
    }
    for (int i = 1; i <= 16; ++i) {
      QCOMPARE(f.findChild<QLabel*>(QStringLiteral("LabelCh%1").arg(i))->text(), QStringLiteral("Ch%1").arg(i));
    }
  }

  void fieldsStartWithTheirDefaults() {
    const TForm2& f = *forms_->form2;
    const varnel::SettingsFields read = forms_->form1->Settings();
    const varnel::SettingsFields defaults = varnel::SettingsFields::Defaults();
    QVERIFY(read.texts == defaults.texts);
    QVERIFY(read.checks == defaults.checks);
    QVERIFY(read.memos == defaults.memos);
    QVERIFY(!read.readRunningStatus);
    const QStringList memos = {"inst1", "inst2",  "inst3",  "inst4",  "inst5",  "inst6",  "inst7",  "inst8",
                               "inst9", "dram",   "inst10", "inst11", "inst12", "inst13", "inst14", "inst15"};
    for (int i = 0; i < 16; ++i) {
      QCOMPARE(f.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(50 + i))->text(), memos[i]);
    }
    for (int i = 1; i <= 32; ++i) {
      QCOMPARE(f.findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(i))->text(), QStringLiteral("CheckBox1"));
    }
    const QStringList reference = {"NOTE\t", "",       "C0\t24\t", "・",       "C1\t36\t", "・",       "C2\t48\t", "・",
                                   "B2\t59", "C3\t60\t", "C#3\t61", "・",       "C4\t72\t", "・",       "C5\t84\t", "・",
                                   "C6\t96\t", "・",     "C7\t108\t", "・",     "C8\t120\t", ""};
    QCOMPARE(f.Memo1->Lines(), reference);
  }

  // Each field reaches its own place in what the conversion reads: Edit k is
  // text k - 1, CheckBox k is check k - 1.
  void conversionReadsEachFieldInItsPlace() {
    TForm2& f = *forms_->form2;
    for (int k = 1; k <= 44; ++k) f.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(k))->setText(QString::number(k));
    for (int k = 1; k <= 32; k += 3) f.findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(k))->setChecked(true);
    // What the conversion does not read changes nothing.
    f.Edit50->setText("piano");
    f.Memo1->setPlainText("anything");

    const varnel::SettingsFields read = forms_->form1->Settings();
    for (int k = 1; k <= 44; ++k) QCOMPARE(read.texts[k - 1], std::to_string(k));
    for (int k = 1; k <= 32; ++k) QCOMPARE(read.checks[k - 1], (k - 1) % 3 == 0);
  }

  // Full-width digits, signs and point and the minus sign U+2212 become
  // ASCII; a text with anything else reaches the conversion as typed.
  void numbersTypedInJapaneseAreReadAsAscii_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("read");
    QTest::newRow("full-width digits") << u"６２"_s << u"62"_s;
    QTest::newRow("U+2212 minus") << u"−１"_s << u"-1"_s;
    QTest::newRow("full-width signs and point") << u"＋０．５"_s << u"+0.5"_s;
    QTest::newRow("full-width minus") << u"－１"_s << u"-1"_s;
    QTest::newRow("mixed with ASCII") << u" −0.5"_s << u" -0.5"_s;
    QTest::newRow("ASCII") << u"1.5e2"_s << u"1.5e2"_s;
    QTest::newRow("full-width letter") << u"６２ａ"_s << u"６２ａ"_s;
    QTest::newRow("circled digit") << u"①"_s << u"①"_s;
    QTest::newRow("superscript digit") << u"²"_s << u"²"_s;
    QTest::newRow("ideographic space") << u"６２　"_s << u"６２　"_s;
    QTest::newRow("empty") << QString() << QString();
  }
  void numbersTypedInJapaneseAreReadAsAscii() {
    QFETCH(QString, typed);
    QFETCH(QString, read);
    QCOMPARE(AsciiNumberText(typed), read);
    forms_->form2->Edit33->setText(typed);
    QCOMPARE(forms_->form1->Settings().SlopeText(32), read.toStdString());
  }

  // A text that is not a number is rejected, and quoted, as typed.
  void otherTextIsRejectedAsTyped() {
    forms_->form2->Edit17->setText(u"６２ａ"_s);
    try {
      varnel::ReadSettings(forms_->form2->Fields());
      QFAIL("no ConversionError");
    } catch (const varnel::ConversionError& error) {
      const QString message = QString::fromUtf8(error.what());
      QVERIFY2(message.contains(u"'６２ａ'"_s), qPrintable(message));
    }
  }

  // The running-status switch sits below the grid, left of OK, and reaches
  // the conversion beside the 76 fields.
  void runningStatusSwitchReachesTheConversion() {
    TForm2& f = *forms_->form2;
    QCOMPARE(f.RunningStatusCheckBox->text(), QStringLiteral("ランニングステータスを読む"));
    QVERIFY(f.RunningStatusCheckBox->geometry().top() > f.Panel1->geometry().bottom());
    QVERIFY(f.RunningStatusCheckBox->geometry().right() < f.Button1->geometry().left());
    QVERIFY(!f.RunningStatusCheckBox->isChecked());
    f.RunningStatusCheckBox->setChecked(true);
    QVERIFY(forms_->form1->Settings().readRunningStatus);
    f.RunningStatusCheckBox->setChecked(false);
    QVERIFY(!forms_->form1->Settings().readRunningStatus);
  }

  // A channel's own table and its scales are no fields, but the dialog keeps
  // them with the fields: a settings file with them, loaded into the dialog
  // and read back, keeps them.
  void channelTablesAndScalesTravelWithTheFields() {
    // No sharp in the text: moc misreads a raw string that holds '#'.
    const varnel::SettingsReadOutcome loaded = varnel::ParseSettingsText(R"({
      "varnel_settings": 1,
      "channels": [
        { "channel": 3, "slope": -1, "base": 64, "shift_on": true,
          "shift": { "C": -1, "D": -1, "E": 0, "F": -1, "G": -1, "A": 0, "B": 2 },
          "scale": { "tonic": "C", "mode": "major" }, "target_scale": { "tonic": "A", "mode": "natural_minor" } },
        { "channel": 6, "scale": { "tonic": "C", "mode": ["C", "D", "E", "G", "A"] } }
      ]
    })");
    QVERIFY(!loaded.problem);
    const varnel::SettingsFields fields = loaded.settings.fields;
    QVERIFY(fields.channelShifts[2] && fields.scales[5]);
    forms_->form2->SetFields(fields);
    const varnel::SettingsFields read = forms_->form1->Settings();
    QVERIFY(read.channelShifts == fields.channelShifts);
    QVERIFY(read.scales == fields.scales);
    QVERIFY(read.targetScales == fields.targetScales);
    QCOMPARE(varnel::SettingsText(read), varnel::SettingsText(fields));
  }

  // 独自 beside the shift switch of a channel with its own table, its table
  // and scales in the tooltip; nothing where no channel has one, so that the
  // dialog looks as it always did.
  void aChannelWithItsOwnTableIsMarked() {
    TForm2& f = *forms_->form2;
    const QImage plain = f.grab().toImage();
    const auto mark = [&f](int channel) { return f.findChild<QLabel*>(QStringLiteral("OwnTableMark%1").arg(channel)); };
    varnel::SettingsFields fields = varnel::SettingsFields::Defaults();
    fields.channelShifts[2] = varnel::PitchShifts{-1, -1, -1, -1, 0, -1, -1, -1, -1, 0, 0, 0};
    fields.scales[2] = varnel::Scale::Named(0, varnel::ScaleMode::kMajor);
    fields.targetScales[2] = varnel::Scale::Named(9, varnel::ScaleMode::kNaturalMinor);
    fields.scales[5] = varnel::Scale::Named(2, varnel::ScaleMode::kMiyakobushi);  // a scale, no table
    f.SetFields(fields);
    for (int ch = 1; ch <= 16; ++ch) {
      QVERIFY(mark(ch) != nullptr);
      QCOMPARE(mark(ch)->parentWidget(), f.Panel1);
      QCOMPARE(mark(ch)->isHidden(), ch != 3);
    }
    QCOMPARE(mark(3)->text(), QStringLiteral("独自"));
    // Right of the shift switch (176, 17 wide), left of the mute switch (232).
    QCOMPARE(mark(3)->y(), RowTop(3));
    QVERIFY(mark(3)->x() >= 176 + 17 && mark(3)->geometry().right() < 232);
    QVERIFY(mark(3)->sizeHint().width() <= mark(3)->width());
    QCOMPARE(mark(3)->toolTip(), QStringLiteral("独自シフト C:-1 C#:-1 D:-1 D#:-1 E:0 F:-1 F#:-1 G:-1 G#:-1 A:0 A#:0 B:0\n"
                                               "音階 C メジャー\n行き先の音階 A ナチュラルマイナー"));
    f.SetFields(varnel::SettingsFields::Defaults());
    for (int ch = 1; ch <= 16; ++ch) QVERIFY(mark(ch)->isHidden());
    QCOMPARE(f.grab().toImage(), plain);
  }

  void okClosesWithResultOk() {
    TForm2& f = *forms_->form2;
    QTimer::singleShot(0, &f, [&] { QTest::mouseClick(f.Button1, Qt::LeftButton); });
    QCOMPARE(f.exec(), int(QDialog::Accepted));
  }

  void closeButtonKeepsTheEdits() {
    TForm2& f = *forms_->form2;
    QTimer::singleShot(0, &f, [&] {
      f.Edit1->setText("-1");
      f.CheckBox1->setChecked(true);
      f.close();  // what the window's close button does
    });
    forms_->form1->Button2->click();
    QVERIFY(!f.isVisible());
    const varnel::SettingsFields read = forms_->form1->Settings();
    QCOMPARE(read.SlopeText(0), std::string("-1"));
    QVERIFY(read.Mute(0));
  }

  void dialogIsCentredWhenShown() {
    TForm2& f = *forms_->form2;
    f.move(0, 0);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QPoint screenCentre = f.screen()->availableGeometry().center();
    // The window frame is known only once the window is shown; it may shift
    // the centre by its width.
    QVERIFY2((f.frameGeometry().center() - screenCentre).manhattanLength() <= 4,
             qPrintable(QStringLiteral("centre at %1,%2").arg(f.frameGeometry().center().x()).arg(f.frameGeometry().center().y())));
    f.hide();
  }

  void tabVisitsTheFieldsInDesignedOrder() {
    const TForm2& f = *forms_->form2;
    QList<QWidget*> expected;
    auto add = [&](const QString& prefix, int from, int to) {
      for (int k = from; k <= to; ++k) expected << Field(&f, prefix + QString::number(k));
    };
    add("Edit", 1, 44);
    add("CheckBox", 1, 16);
    add("Edit", 52, 65);
    add("Edit", 50, 51);
    add("CheckBox", 17, 32);
    expected << f.RunningStatusCheckBox << f.Button1 << f.Memo1;
    QCOMPARE(varnel::test::TabVisits(f.Edit1, expected), expected);
  }

  // The second page's button sits in the panel's free corner, touching no
  // control of the form.
  void theRepairsButtonTakesAFreeCorner() {
    const TForm2& f = *forms_->form2;
    QCOMPARE(f.RepairsButton->parentWidget(), f.Panel1);
    QCOMPARE(f.RepairsButton->text(), u"音域・衝突…"_s);
    for (QWidget* other : f.Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == f.RepairsButton) continue;
      QVERIFY2(!other->geometry().intersects(f.RepairsButton->geometry()), qPrintable(other->objectName()));
    }
    QVERIFY(f.Panel1->rect().contains(f.RepairsButton->geometry()));
  }

  // The page opens from the button with the defaults, and what is chosen
  // there reaches the conversion with the rest of the fields; loading
  // fields sets it.
  void theRepairsPageReachesTheConversion() {
    TForm2& f = *forms_->form2;
    bool opened = false;
    QTimer::singleShot(0, [&] {
      opened = f.Repairs.isVisible();
      TRepairsDialog::Row& row = f.Repairs.rows[2];
      row.low->setValue(36);
      row.high->setValue(72);
      row.outOfRange->setCurrentIndex(1);
      row.keepRegister->setChecked(true);
      f.Repairs.rows[0].collisions->setCurrentIndex(1);
      f.Repairs.OkButton->click();
    });
    QCOMPARE(f.Fields().repairs, (std::array<varnel::ChannelRepairs, 16>{}));
    f.RepairsButton->click();
    QVERIFY(opened);
    const varnel::SettingsFields fields = forms_->form1->Settings();
    QCOMPARE(fields.repairs[2], (varnel::ChannelRepairs{.low = 36, .high = 72, .outOfRange = varnel::OutOfRange::kFold,
                                                        .keepRegister = true}));
    QCOMPARE(fields.repairs[0].collisions, varnel::CollisionRepair::kShorten);
    QVERIFY(fields.repairs[1].IsDefault());

    varnel::SettingsFields loaded = varnel::SettingsFields::Defaults();
    loaded.repairs[15].collisions = varnel::CollisionRepair::kMerge;
    f.SetFields(loaded);
    QCOMPARE(f.Repairs.rows[15].collisions->currentText(), u"まとめる"_s);
    QCOMPARE(f.Repairs.rows[2].low->value(), 0);
    QCOMPARE(f.Fields().repairs, loaded.repairs);
  }
};

int RunSettingsDialogTests(int argc, char** argv) {
  SettingsDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SettingsDialogTest.moc"
