// The settings dialog: per channel a slope, a base note, a shift switch, a
// mute switch and a free note, and the pitch-class shift table. It only
// holds the fields; a conversion reads them when it starts.
#pragma once

#include <QDialog>
#include <array>

#include "engine/ChannelSettings.h"
#include "ui_Varnel_set.h"

class TForm2 : public QDialog, public Ui_TForm2 {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  // The fields a conversion reads, in the order it reads them: slopes, bases
  // and shifts; then the mute and the shift switches.
  std::array<QLineEdit*, varnel::SettingsFields::kTextCount> SettingsEdits() const;
  std::array<QCheckBox*, varnel::SettingsFields::kCheckCount> SettingsChecks() const;

  // Centred on the screen whenever it is shown.
  void setVisible(bool visible) override;
};

extern TForm2* Form2;
