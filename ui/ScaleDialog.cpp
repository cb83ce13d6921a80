/*
 * Turns the dialog's choices into a plan and writes that plan into the settings form's fields.
 * Every change of a control runs Refresh, which has PlanOf read the controls afresh and shows
 * either the preview or the reason there is no plan. ApplyClick asks PlanOf again, so what is
 * written follows the same rules as what was previewed. Both buttons that change settings go
 * through ChangeChosenChannels, which reads the form's fields, edits the chosen channels and puts
 * the fields back. Channels count from 0 in the code and from 1 in object names and texts.
 */
#include "ui/ScaleDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPoint>
#include <algorithm>

#include "engine/NumberText.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "ui/ScaleKeyboard.h"
#include "ui/ScaleText.h"
#include "ui/Varnel_set.h"
#include "ui_ScaleDialog.h"

namespace varnel::scales {
namespace {

// The axes offered lie from C2 to C4, two octaves around C3.
constexpr int kLowestAxisNote = 48;
constexpr int kHighestAxisNote = 72;
// The mode box's item for a set of the user's own, after the named modes.
constexpr int kOwnSet = -1;

QString Latin(const char* text) { return QString::fromLatin1(text); }

// The set typed by the user as ParseScale reads it: blanks left out, and
// the Japanese comma taken as a comma.
std::string OwnNotesText(const QString& typed) {
  // U+3001 and U+FF0C are the ideographic and the full-width comma; isSpace also covers the
  // full-width blank. "C、 D，E" becomes "C,D,E".
  QString text;
  for (QChar c : typed) {
    if (c == QChar(0x3001) || c == QChar(0xFF0C)) {
      text += QLatin1Char(',');
    } else if (!c.isSpace()) {
      text += c;
    }
  }
  return text.toStdString();
}

// "Ch1,3-9,11-16": the channels, in runs, as varnel-convert's options list them.
QString ChannelList(const std::vector<int>& channels) {
  QStringList runs;
  // Takes the channels in ascending order, as ChosenChannels gives them; a run ends where the next
  // number is not one higher. {0, 2, 3, 4} gives "Ch1,3-5".
  for (size_t first = 0; first < channels.size();) {
    size_t last = first;
    while (last + 1 < channels.size() && channels[last + 1] == channels[last] + 1) ++last;
    runs << (last == first ? QString::number(channels[first] + 1)
                           : QStringLiteral("%1-%2").arg(channels[first] + 1).arg(channels[last] + 1));
    first = last + 1;
  }
  return QStringLiteral("Ch") + runs.join(QLatin1Char(','));
}

}  // namespace

// An axis on a note has that note as both its ends, a midpoint has two neighbouring notes of the
// scale. For C major the list begins {48, 48}, {48, 50}, {50, 50}, {50, 52} and ends with {72,
// 72}, as the last note has no neighbour above it.
std::vector<InversionAxis> AxesOffered(const Scale& scale) {
  std::vector<int> notes;
  for (int note = kLowestAxisNote; note <= kHighestAxisNote; ++note) {
    if (scale.Contains(note)) notes.push_back(note);
  }
  std::vector<InversionAxis> axes;
  for (size_t i = 0; i < notes.size(); ++i) {
    axes.push_back({notes[i], notes[i]});
    if (i + 1 < notes.size()) axes.push_back({notes[i], notes[i + 1]});
  }
  return axes;
}

TScaleDialog::TScaleDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TScaleDialog>()) {
  setFont(platform::FormFont(platform::kProportionalGothic, 12));
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  source_ = {ui_->TonicBox, ui_->ModeBox, ui_->OwnNotesEdit};
  target_ = {ui_->TargetTonicBox, ui_->TargetModeBox, ui_->TargetOwnNotesEdit};
  // Two lines kept for the status at least, measured as the label lays out
  // Japanese text.
  ui_->StatusLabel->setText(QStringLiteral("音\n音"));
  // At this width no line wraps, so only the line break in the sample text counts. Refresh
  // replaces the sample before the constructor ends.
  statusHeight_ = ui_->StatusLabel->heightForWidth(QWIDGETSIZE_MAX);
  ui_->StatusLabel->setMinimumHeight(statusHeight_);
  FillScaleControls(source_, 0);
  FillScaleControls(target_, static_cast<int>(ScaleMode::kNaturalMinor));

  // Connected after the boxes are filled, so that filling them does not run Refresh on half-made
  // controls. The call at the end of the constructor does the first run, which also makes the
  // first axis list.
  const auto refresh = platform::Guarded(this, &TScaleDialog::Refresh);
  for (QCheckBox* box : ui_->ChannelGroup->findChildren<QCheckBox*>()) connect(box, &QCheckBox::toggled, this, refresh);
  for (const ScaleControls* controls : {&source_, &target_}) {
    connect(controls->tonic, &QComboBox::currentIndexChanged, this, refresh);
    connect(controls->mode, &QComboBox::currentIndexChanged, this, refresh);
    connect(controls->ownNotes, &QLineEdit::textChanged, this, refresh);
  }
  // Moving from one button to another toggles both, so Refresh runs twice. It reads all controls
  // each time, so the second run settles the result.
  for (QRadioButton* button :
       {ui_->InvertButton, ui_->TransposeButton, ui_->SnapButton, ui_->ChangeButton, ui_->DeclareButton}) {
    connect(button, &QRadioButton::toggled, this, refresh);
  }
  connect(ui_->AxisBox, &QComboBox::currentIndexChanged, this, refresh);
  connect(ui_->StepsBox, &QSpinBox::valueChanged, this, refresh);
  connect(ui_->TiesBox, &QComboBox::currentIndexChanged, this, refresh);
  connect(ui_->ApplyButton, &QPushButton::clicked, this, platform::Guarded(this, &TScaleDialog::ApplyClick));
  connect(ui_->RemoveButton, &QPushButton::clicked, this, platform::Guarded(this, &TScaleDialog::RemoveClick));
  connect(ui_->CloseButton, &QPushButton::clicked, this, &QDialog::close);
  Refresh();
}

// Defined here, where ui_ScaleDialog.h is included: the unique_ptr needs the complete Ui type to
// delete it, and the header only declares that type.
TScaleDialog::~TScaleDialog() = default;

// A tonic's position in its box is its pitch class, and a mode's item data is its index in
// kScaleModes or kOwnSet. ChosenScale relies on both, so the items must stay in this order.
void TScaleDialog::FillScaleControls(const ScaleControls& controls, int modeIndex) {
  for (const char* name : kPitchClassNames) controls.tonic->addItem(Latin(name));
  for (size_t i = 0; i < kScaleModes.size(); ++i) {
    controls.mode->addItem(QString::fromUtf8(kScaleModes[i].label), static_cast<int>(i));
  }
  controls.mode->addItem(QStringLiteral("音名で指定"), kOwnSet);
  controls.mode->setCurrentIndex(modeIndex);
}

// Finds the boxes by object name, ChannelBox1 for channel 0 and so on, so the form must have one
// for each channel under that name. The result is in ascending order.
std::vector<int> TScaleDialog::ChosenChannels() const {
  std::vector<int> channels;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (findChild<QCheckBox*>(QStringLiteral("ChannelBox%1").arg(ch + 1))->isChecked()) channels.push_back(ch);
  }
  return channels;
}

// Gives the scale, or the message to show the user instead.
std::variant<Scale, std::string> TScaleDialog::ChosenScale(const ScaleControls& controls) const {
  const int tonic = controls.tonic->currentIndex();
  const int mode = controls.mode->currentData().toInt();
  if (mode != kOwnSet) return Scale::Named(tonic, kScaleModes[static_cast<size_t>(mode)].value);
  const std::string notes = OwnNotesText(controls.ownNotes->text());
  // Caught before ParseScale, so that an empty field gets a hint with an example.
  if (notes.empty()) return std::string("音階の音を音名で入れてください (例: C,D,E,G,A)");
  std::string why;
  // ParseScale wants the tonic in front: tonic 0 with "C,D,E,G,A" typed is passed as
  // "C:C,D,E,G,A".
  const std::optional<Scale> scale = ParseScale(std::string(kPitchClassNames[tonic]) + ":" + notes, why);
  if (!scale) return why;
  return *scale;
}

std::variant<TScaleDialog::Plan, std::string> TScaleDialog::PlanOf() const {
  const auto source = ChosenScale(source_);
  if (const auto* why = std::get_if<std::string>(&source)) return *why;
  Plan plan{.scale = std::get<Scale>(source), .transform = std::nullopt, .written = {}};
  // A plan without a transform leaves `written` at its defaults, so whoever uses a plan must look
  // at `transform` before reading `written`.
  if (ui_->DeclareButton->isChecked()) return plan;
  if (ui_->InvertButton->isChecked()) {
    // FillAxes stored the axis as a point, lower note in x and upper note in y.
    const QPoint axis = ui_->AxisBox->currentData().toPoint();
    plan.transform = DiatonicInversion{{axis.x(), axis.y()}};
  } else if (ui_->TransposeButton->isChecked()) {
    plan.transform = DiatonicTransposition{ui_->StepsBox->value()};
  } else if (ui_->SnapButton->isChecked()) {
    // The second item of the box is the one that sends ties upwards.
    plan.transform = SnapToScale{.tiesUp = ui_->TiesBox->currentIndex() == 1};
  } else {
    const auto target = ChosenScale(target_);
    // The prefix tells the user that the message is about the destination, since both scales can
    // fail with the same text.
    if (const auto* why = std::get_if<std::string>(&target)) return "行き先の音階: " + *why;
    plan.transform = ScaleChange{std::get<Scale>(target)};
  }
  // A transform may not fit the scale; the refusal then becomes the message, and nothing is left
  // to write.
  const auto mapping = ScaleMapping::Make(plan.scale, *plan.transform);
  if (const auto* refusal = std::get_if<TransformRefusal>(&mapping)) {
    return TransformRefusalMessage(*refusal, plan.scale, *plan.transform);
  }
  plan.written = WriteAsSettings(std::get<ScaleMapping>(mapping), plan.scale, *plan.transform);
  return plan;
}

void TScaleDialog::FillAxes(const Scale& scale) {
  // Read before the list is cleared, since it is the text that is looked for in the new list.
  const QString chosen = ui_->AxisBox->currentText();
  // Clearing and filling would otherwise signal a changed index and run Refresh, which would come
  // back here because axesScale_ is not yet set.
  const QSignalBlocker quiet(ui_->AxisBox);
  ui_->AxisBox->clear();
  for (const InversionAxis& axis : AxesOffered(scale)) {
    ui_->AxisBox->addItem(QString::fromStdString(AxisText(axis)), QPoint(axis.lower, axis.upper));
  }
  // The same axis where the new scale has it; else its tonic from C3 up.
  int index = ui_->AxisBox->findText(chosen);
  // Tonics 0 to 11 give the notes 60 to 71, which lie within the range offered. Tonic 9 looks for
  // the name of note 69.
  if (index < 0) index = ui_->AxisBox->findText(QString::fromStdString(NoteName(60 + scale.tonic)));
  ui_->AxisBox->setCurrentIndex(index);
  // Lets Refresh leave the list alone until the scale differs, so the user's axis is not touched
  // by other changes.
  axesScale_ = scale;
}

void TScaleDialog::Refresh() {
  // For the target this is only a first setting; it is narrowed below to the case where the change
  // of scale is chosen.
  for (const ScaleControls* controls : {&source_, &target_}) {
    controls->ownNotes->setEnabled(controls->mode->currentData().toInt() == kOwnSet);
  }
  const auto source = ChosenScale(source_);
  const Scale* scale = std::get_if<Scale>(&source);
  // Must come before PlanOf, which reads the axis from this list. While the source is not a valid
  // scale, the previous list stays.
  if (scale != nullptr && axesScale_ != *scale) FillAxes(*scale);
  ui_->AxisBox->setEnabled(ui_->InvertButton->isChecked());
  ui_->StepsBox->setEnabled(ui_->TransposeButton->isChecked());
  ui_->TiesBox->setEnabled(ui_->SnapButton->isChecked());
  target_.tonic->setEnabled(ui_->ChangeButton->isChecked());
  target_.mode->setEnabled(ui_->ChangeButton->isChecked());
  target_.ownNotes->setEnabled(ui_->ChangeButton->isChecked() && target_.mode->currentData().toInt() == kOwnSet);

  const bool anyChannel = !ChosenChannels().empty();
  // Removing needs channels but no plan, so it stays possible when the transform is refused.
  ui_->RemoveButton->setEnabled(anyChannel);
  const auto plan = PlanOf();
  if (const auto* why = std::get_if<std::string>(&plan)) {
    // A source scale that is valid stays shaded even if the transform or the target is refused.
    ClearPreview(scale != nullptr ? std::optional<Scale>(*scale) : std::nullopt);
    ShowStatus(QString::fromStdString(*why), true);
    ui_->ApplyButton->setEnabled(false);
    return;
  }
  const QString legend = ShowPreview(std::get<Plan>(plan));
  // The preview is shown without any channel chosen; only applying waits for one.
  ui_->ApplyButton->setEnabled(anyChannel);
  ShowStatus(anyChannel ? legend : QStringLiteral("チャンネルを選んでください"), false);
}

void TScaleDialog::ShowStatus(const QString& text, bool refused) {
  QLabel* status = ui_->StatusLabel;
  status->setStyleSheet(refused ? QStringLiteral("color: #C00000") : QString());
  status->setText(text);
  // A long message takes the lines it needs, and the dialog grows for it:
  // a window's layout does not ask how tall wrapped text is, and would
  // squeeze the picture above instead.
  if (status->isVisible()) {
    // Measured against the label's present width. After a long message a short one brings the
    // least height back to statusHeight_.
    status->setMinimumHeight(std::max(statusHeight_, status->heightForWidth(status->width())));
  }
}

// Removes the targets and texts of an earlier plan, and shades the keys of `scale` if there is
// one. Pitch classes 0 to 11 are passed to Contains as notes.
void TScaleDialog::ClearPreview(const std::optional<Scale>& scale) {
  TScaleKeyboard::Keys keys{};
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    keys[pc].inScale = scale && scale->Contains(pc);
    keys[pc].tonic = scale && scale->tonic == pc;
    findChild<QLabel*>(QStringLiteral("PreviewLabel%1").arg(pc + 1))->clear();
  }
  ui_->Keyboard->SetKeys(keys);
  ui_->WrittenLabel->clear();
}

QString TScaleDialog::ShowPreview(const Plan& plan) {
  // Comes first because it sets shading and tonic; KeysShown then returns those keys, and the loop
  // below only adds the targets.
  ClearPreview(plan.scale);
  const QString scaleText = QStringLiteral("音階 ") + ScaleLabel(plan.scale);
  if (!plan.transform) {
    ui_->WrittenLabel->setText(QStringLiteral("書き込む設定: ") + scaleText +
                               QStringLiteral(" だけ (傾き・基準・シフトはそのまま)"));
    return {};
  }
  TScaleKeyboard::Keys keys = ui_->Keyboard->KeysShown();
  bool anyRounded = false;
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    const QString target = Latin(kPitchClassNames[plan.written.target[pc]]);
    const bool rounded = plan.written.rounded[pc];
    anyRounded = anyRounded || rounded;
    keys[pc].target = target;
    keys[pc].rounded = rounded;
    const QString mark = rounded ? QStringLiteral(" ※") : QString();
    findChild<QLabel*>(QStringLiteral("PreviewLabel%1").arg(pc + 1))
        ->setText(Latin(kPitchClassNames[pc]) + QStringLiteral(" → ") + target + mark);
  }
  ui_->Keyboard->SetKeys(keys);
  QString written = QStringLiteral("書き込む設定: 傾き %1、基準 %2、シフトON、%3")
                        .arg(plan.written.slope)
                        .arg(QString::fromStdString(ShortestNumberText(plan.written.base)), scaleText);
  if (const auto* change = std::get_if<ScaleChange>(&*plan.transform)) {
    written += QStringLiteral("、行き先の音階 ") + ScaleLabel(change->target);
  }
  ui_->WrittenLabel->setText(written + QStringLiteral("\n独自シフト ") + ShiftsText(plan.written.shifts));
  // An empty legend leaves the status line free.
  if (!anyRounded) return {};
  return QStringLiteral("※ 半音と半音の間に落ちたため、近い半音に丸めた音 (同じ近さなら下へ)");
}

template <typename Change>
void TScaleDialog::ChangeChosenChannels(Change change, const QString& done) {
  const std::vector<int> channels = ChosenChannels();
  if (channels.empty()) return;
  TForm2& form = SettingsForm();
  // The fields are taken and put back whole, so whatever `change` leaves alone returns as it was.
  SettingsFields fields = form.Fields();
  for (int ch : channels) change(fields, ch);
  form.SetFields(fields);
  // Puts the status back to the legend or message of the present plan before the report is added.
  // Without it, reports would pile up with each click.
  Refresh();
  const QString status = ui_->StatusLabel->text();
  ShowStatus((status.isEmpty() ? QString() : status + QLatin1Char('\n')) + ChannelList(channels) + done, false);
}

void TScaleDialog::ApplyClick() {
  const auto planned = PlanOf();
  // The button is off without a plan, but this method is public and can be called without it.
  if (!std::holds_alternative<Plan>(planned)) return;
  // Refers into `planned`, which outlives the call below; the lambda runs only within that call.
  const Plan& plan = std::get<Plan>(planned);
  ChangeChosenChannels(
      [&plan](SettingsFields& fields, int ch) {
        if (plan.transform) {
          ApplyTransform(fields, ch, plan.scale, plan.written, *plan.transform);
        } else {
          // Declaring sets the scale alone; slope, base and shifts keep their values.
          fields.scales[ch] = plan.scale;
        }
      },
      QStringLiteral(" の設定に書き込みました"));
}

// Empties the own table and both scales, so that the channel has none of its own. Slope, base and
// shift switch stay as they are, including those an earlier 適用 wrote.
void TScaleDialog::RemoveClick() {
  ChangeChosenChannels(
      [](SettingsFields& fields, int ch) {
        fields.channelShifts[ch].reset();
        fields.scales[ch].reset();
        fields.targetScales[ch].reset();
      },
      QStringLiteral(" の独自シフト表と音階を外しました"));
}

// Looks among direct children only, so a dialog belonging to a widget further down is not taken
// for the owner's. The new dialog gets `owner` as its parent, which deletes it.
TScaleDialog& ScaleDialogOf(QWidget& owner) {
  if (auto* dialog = owner.findChild<TScaleDialog*>(QString(), Qt::FindDirectChildrenOnly)) return *dialog;
  return *new TScaleDialog(&owner);
}

}  // namespace varnel::scales
