/*
 * Builds a modal-style form with one grid line of controls per channel and converts between those
 * controls and an array of ChannelRepairs. The constructor creates the controls, SetRepairs fills
 * them and Repairs reads them back, so the widgets themselves are the only state. Both directions
 * rely on a combo box item's index being the numeric value of its enumerator. Nothing is applied
 * from here: a caller reads Repairs for the result.
 */
#include "ui/RepairsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/Forms.h"

using varnel::ChannelRepairs;
using varnel::CollisionRepair;
using varnel::OutOfRange;

namespace {

// The range comes before the value because a new QSpinBox stops at 99: 127 set first would be cut
// to 99. The limits also let Repairs narrow the value to uint8_t without loss.
QSpinBox* NoteBox(int value, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(0, 127);
  box->setValue(value);
  return box;
}

// The choice's labels in the order of its enumeration, so that an item's
// index is its value.
template <typename Choice, size_t kCount>
QComboBox* ChoiceBox(const varnel::ChoiceWords<Choice, kCount>& words, QWidget* parent) {
  auto* box = new QComboBox(parent);
  for (const varnel::ChoiceWord<Choice>& word : words) box->addItem(QString::fromUtf8(word.label));
  return box;
}

QLabel* Heading(const QString& text, const QString& toolTip, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setToolTip(toolTip);
  return label;
}

}  // namespace

TRepairsDialog::TRepairsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("音域と衝突"));
  // The flags replace the whole set, so Qt::Dialog is repeated to keep this a dialog window.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(varnel::platform::FormFont(varnel::platform::kProportionalGothic, 12));

  // Has no parent yet; addLayout below hands it to the outer layout, which then owns it.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(2);
  grid->addWidget(Heading(QStringLiteral("下限"), QStringLiteral("音域の下の端のノート (60 = C3)"), this), 0, 1);
  grid->addWidget(Heading(QStringLiteral("上限"), QStringLiteral("音域の上の端のノート"), this), 0, 2);
  grid->addWidget(Heading(QStringLiteral("音域の外"),
                          QStringLiteral("音域の外に出た音を端に制限するか、オクターブを動かして音域に戻すか"), this),
                  0, 3);
  grid->addWidget(Heading(QStringLiteral("音域を保つ"),
                          QStringLiteral("チャンネル全体をオクターブ単位で動かし、元の音の高さの平均に近づける"), this),
                  0, 4);
  grid->addWidget(Heading(QStringLiteral("衝突"),
                          QStringLiteral("同じ出力の鍵が別の入力の鍵の音で鳴っているときに始まる音をどうするか"), this),
                  0, 5);
  // Supplies the two bounds only. The combo boxes start on their first item and the check box
  // clear until SetRepairs is called.
  const ChannelRepairs defaults;
  for (int ch = 0; ch < varnel::kChannelCount; ++ch) {
    Row& row = rows[ch];
    row.low = NoteBox(defaults.low, this);
    row.high = NoteBox(defaults.high, this);
    row.outOfRange = ChoiceBox(varnel::kOutOfRangeWords, this);
    row.keepRegister = new QCheckBox(this);
    row.collisions = ChoiceBox(varnel::kCollisionWords, this);
    const int line = ch + 1;
    grid->addWidget(new QLabel(QStringLiteral("Ch%1").arg(ch + 1), this), line, 0);
    grid->addWidget(row.low, line, 1);
    grid->addWidget(row.high, line, 2);
    grid->addWidget(row.outOfRange, line, 3);
    grid->addWidget(row.keepRegister, line, 4, Qt::AlignCenter);
    grid->addWidget(row.collisions, line, 5);
  }
  OkButton = new QPushButton(QStringLiteral("OK"), this);
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkButton, 0, Qt::AlignRight);
  // Holds the dialog at its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Reads the controls as they stand, whether the dialog was accepted or closed, so the caller must
// check the dialog's result to discard cancelled edits.
std::array<ChannelRepairs, varnel::kChannelCount> TRepairsDialog::Repairs() const {
  std::array<ChannelRepairs, varnel::kChannelCount> repairs{};
  for (int ch = 0; ch < varnel::kChannelCount; ++ch) {
    const Row& row = rows[ch];
    repairs[ch] = ChannelRepairs{.low = static_cast<uint8_t>(row.low->value()),
                                 .high = static_cast<uint8_t>(row.high->value()),
                                 .outOfRange = static_cast<OutOfRange>(row.outOfRange->currentIndex()),
                                 .keepRegister = row.keepRegister->isChecked(),
                                 .collisions = static_cast<CollisionRepair>(row.collisions->currentIndex())};
  }
  return repairs;
}

// The spin boxes clamp what they are given: a bound of 200 would show as 127, and Repairs would
// return 127.
void TRepairsDialog::SetRepairs(const std::array<ChannelRepairs, varnel::kChannelCount>& repairs) {
  for (int ch = 0; ch < varnel::kChannelCount; ++ch) {
    const Row& row = rows[ch];
    row.low->setValue(repairs[ch].low);
    row.high->setValue(repairs[ch].high);
    row.outOfRange->setCurrentIndex(static_cast<int>(repairs[ch].outOfRange));
    row.keepRegister->setChecked(repairs[ch].keepRegister);
    row.collisions->setCurrentIndex(static_cast<int>(repairs[ch].collisions));
  }
}
