// The settings dialog: per channel a slope, a base note, a shift switch, a
// mute switch and a free note, and the pitch-class shift table; each
// channel's range and repairs on its second page. It only holds the fields;
// a conversion reads them when it starts. A channel's own shift table and
// its scales (the scale dialog writes them) are not fields: the dialog
// keeps them with the fields and marks a channel that has its own table.
#pragma once

#include <QDialog>
#include <array>
#include <optional>

#include "engine/ChannelSettings.h"
#include "ui/RepairsDialog.h"
#include "ui_Varnel_set.h"

class TForm2 : public QDialog, public Ui_TForm2 {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  // The fields as a conversion reads them: Edit1 to Edit44 (slopes, bases,
  // shifts), CheckBox1 to CheckBox32 (mutes, shift switches) and the
  // running-status switch. Numbers typed with a Japanese input method
  // ("６２", "−１") are read as their ASCII forms.
  varnel::SettingsFields Fields() const;
  // Fills the fields, the switches, the memos (Edit50 to Edit65) and the
  // running-status switch as if the person had typed them, then says so.
  // The channels' own tables and scales are kept as given, and each channel
  // with its own table is marked 独自 beside its shift switch.
  void SetFields(const varnel::SettingsFields& fields);

  // Centred on the screen whenever it is shown.
  void setVisible(bool visible) override;

  // 音域・衝突…: each channel's range and repairs, on a page of their own
  // (the form's controls stay where they are).
  QPushButton* RepairsButton;
  TRepairsDialog Repairs;

 signals:
  // The fields were filled from a settings file, not typed.
  void FieldsLoaded();

 private:
  std::array<QLineEdit*, varnel::SettingsFields::kTextCount> numberEdits_{};
  std::array<QCheckBox*, varnel::SettingsFields::kCheckCount> switches_{};
  std::array<QLineEdit*, varnel::kChannelCount> memoEdits_{};
  // 独自 beside each channel's shift switch, shown where it has its own table.
  std::array<QLabel*, varnel::kChannelCount> ownTableMarks_{};
  std::array<std::optional<varnel::PitchShifts>, varnel::kChannelCount> channelShifts_{};
  std::array<std::optional<varnel::Scale>, varnel::kChannelCount> scales_{};
  std::array<std::optional<varnel::Scale>, varnel::kChannelCount> targetScales_{};

  void MarkOwnTables();
};

// The settings dialog once it is made; null until then.
extern TForm2* Form2;

// The settings dialog, made by its first use (設定, a conversion, the check
// window) rather than at start, as an application form: Form2 from then on.
TForm2& SettingsForm();

// A field's text as the conversion reads it. A text made only of ASCII and
// the full-width digits, signs and point, and the minus sign U+2212, becomes
// its ASCII form (NFKC, then U+2212 as '-'); any other text stays as typed,
// so that it is rejected, and quoted, as it was typed.
QString AsciiNumberText(const QString& text);
