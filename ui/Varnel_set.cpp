#include "ui/Varnel_set.h"

#include "platform/Application.h"
#include "platform/Forms.h"
#include "ui/ScaleText.h"

using namespace varnel::platform;

TForm2* Form2 = nullptr;

TForm2& SettingsForm() {
  if (Form2 == nullptr) Application->CreateForm(Form2);
  return *Form2;
}

namespace {

// The characters an input method gives for a number typed in Japanese, and
// the minus sign of typeset text (the help's "−1").
bool IsWideNumberCharacter(QChar c) {
  return (c >= QChar(0xFF10) && c <= QChar(0xFF19))                    // ０ to ９
         || c == QChar(0xFF0B) || c == QChar(0xFF0D) || c == QChar(0xFF0E)  // ＋ － ．
         || c == QChar(0x2212);                                          // −
}

}  // namespace

QString AsciiNumberText(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x80 && !IsWideNumberCharacter(c)) return text;
  }
  // NFKC makes the full-width forms ASCII but keeps U+2212, a sign of its own.
  return text.normalized(QString::NormalizationForm_KC).replace(QChar(0x2212), QLatin1Char('-'));
}

TForm2::TForm2(QWidget* parent) : QDialog(parent), Repairs(this) {
  setupUi(this);
  // The form's own texts stay as they are: the pitch label "A$" for A#, and
  // "CheckBox1" on every switch, cut off by the switch's width.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(561, 384);
  setFont(FormFont(kProportionalGothic, 12));
  Memo1->setFont(FormFont(kFixedGothic, 12));
  // The note reference reads as part of the dialog, not as an input field.
  QPalette flat = Memo1->palette();
  flat.setColor(QPalette::Base, palette().color(QPalette::Window));
  Memo1->setPalette(flat);
  Memo1->setTabStopDistance(Memo1->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 4);
  for (size_t i = 0; i < numberEdits_.size(); ++i) {
    numberEdits_[i] = findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(i + 1));
  }
  for (size_t i = 0; i < switches_.size(); ++i) {
    switches_[i] = findChild<QCheckBox*>(QStringLiteral("CheckBox%1").arg(i + 1));
  }
  constexpr int kFirstMemo = 50;
  for (size_t i = 0; i < memoEdits_.size(); ++i) {
    memoEdits_[i] = findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(kFirstMemo + i));
  }
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  // In the panel's free corner under the shift table.
  RepairsButton = new QPushButton(QStringLiteral("音域・衝突…"), Panel1);
  RepairsButton->setGeometry(368, 300, 81, 25);
  RepairsButton->setToolTip(QStringLiteral("チャンネルごとの音域、音域を保つ、衝突の修復"));
  connect(RepairsButton, &QPushButton::clicked, this, [this] { RunHandler([this] { Repairs.exec(); }); });
  // In the gap between a channel's shift switch and its mute switch; hidden
  // until the channel has a table of its own, so that the form stays as it
  // was designed.
  for (int ch = 0; ch < varnel::kChannelCount; ++ch) {
    const QRect shiftOn = switches_[varnel::SettingsFields::ShiftOnField(ch)]->geometry();
    auto* mark = new QLabel(QStringLiteral("独自"), Panel1);
    mark->setObjectName(QStringLiteral("OwnTableMark%1").arg(ch + 1));
    mark->setGeometry(shiftOn.right() + 3, shiftOn.top(), 34, shiftOn.height());
    mark->hide();
    ownTableMarks_[ch] = mark;
  }
}

varnel::SettingsFields TForm2::Fields() const {
  varnel::SettingsFields fields;
  for (size_t i = 0; i < numberEdits_.size(); ++i) {
    fields.texts[i] = AsciiNumberText(numberEdits_[i]->text()).toStdString();
  }
  for (size_t i = 0; i < switches_.size(); ++i) fields.checks[i] = switches_[i]->isChecked();
  fields.readRunningStatus = RunningStatusCheckBox->isChecked();
  for (size_t i = 0; i < memoEdits_.size(); ++i) fields.memos[i] = memoEdits_[i]->text().toStdString();
  fields.repairs = Repairs.Repairs();
  fields.channelShifts = channelShifts_;
  fields.scales = scales_;
  fields.targetScales = targetScales_;
  return fields;
}

void TForm2::SetFields(const varnel::SettingsFields& fields) {
  for (size_t i = 0; i < numberEdits_.size(); ++i) numberEdits_[i]->setText(QString::fromStdString(fields.texts[i]));
  for (size_t i = 0; i < switches_.size(); ++i) switches_[i]->setChecked(fields.checks[i]);
  for (size_t i = 0; i < memoEdits_.size(); ++i) memoEdits_[i]->setText(QString::fromStdString(fields.memos[i]));
  RunningStatusCheckBox->setChecked(fields.readRunningStatus);
  Repairs.SetRepairs(fields.repairs);
  channelShifts_ = fields.channelShifts;
  scales_ = fields.scales;
  targetScales_ = fields.targetScales;
  MarkOwnTables();
  emit FieldsLoaded();
}

void TForm2::MarkOwnTables() {
  using varnel::scales::ScaleLabel;
  for (int ch = 0; ch < varnel::kChannelCount; ++ch) {
    QStringList lines;
    if (channelShifts_[ch]) lines << QStringLiteral("独自シフト ") + varnel::scales::ShiftsText(*channelShifts_[ch]);
    if (scales_[ch]) lines << QStringLiteral("音階 ") + ScaleLabel(*scales_[ch]);
    if (targetScales_[ch]) lines << QStringLiteral("行き先の音階 ") + ScaleLabel(*targetScales_[ch]);
    ownTableMarks_[ch]->setToolTip(lines.join(QLatin1Char('\n')));
    ownTableMarks_[ch]->setVisible(channelShifts_[ch].has_value());
  }
}

void TForm2::setVisible(bool visible) {
  if (visible) CentreOnScreen(this);
  QDialog::setVisible(visible);
}
