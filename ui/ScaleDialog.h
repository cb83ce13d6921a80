// The dialog 音階 (ツール → 音階…): a scale, a transform that thinks in it
// (反転, 移動, 音階に合わせる, 調を変える, or 宣言だけ) and the channels to
// write it to. 適用 writes the transform into the settings dialog's fields
// of those channels as ordinary settings, as varnel-convert's scale options
// write them; the preview shows where each pitch class goes first.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/ScaleTransforms.h"

class QComboBox;
class QLineEdit;
class QWidget;

namespace Ui {
class TScaleDialog;
}

namespace varnel::scales {

// The axes the dialog offers for a scale, low to high: its notes from C2
// (48) to C4 (72) and the midpoints of neighbours among them.
std::vector<InversionAxis> AxesOffered(const Scale& scale);

class TScaleDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TScaleDialog(QWidget* parent = nullptr);
  ~TScaleDialog() override;

  // 適用: the chosen channels' slope, base, shift switch, own table and
  // scales (宣言だけ: the scale alone) written into the settings dialog,
  // which says that its fields were loaded.
  void ApplyClick();
  // 外す: the chosen channels' own tables and scales taken off.
  void RemoveClick();

 private:
  // A tonic, a mode (or 音名で指定) and the notes of the user's own set.
  struct ScaleControls {
    QComboBox* tonic;
    QComboBox* mode;
    QLineEdit* ownNotes;
  };
  // What 適用 writes: the scale, and the transform with its settings (none
  // for 宣言だけ).
  struct Plan {
    Scale scale;
    std::optional<ScaleTransform> transform;
    TransformSettings written;
  };

  void FillScaleControls(const ScaleControls& controls, int modeIndex);
  void Refresh();
  void FillAxes(const Scale& scale);
  // Shows where the plan takes each pitch class; the legend of the marks
  // where some are rounded.
  QString ShowPreview(const Plan& plan);
  void ShowStatus(const QString& text, bool refused);
  void ClearPreview(const std::optional<Scale>& scale);
  std::vector<int> ChosenChannels() const;
  std::variant<Scale, std::string> ChosenScale(const ScaleControls& controls) const;
  // The plan, or why there is none (a refusal, a set that is not a scale).
  std::variant<Plan, std::string> PlanOf() const;
  // Changes the chosen channels' fields in the settings dialog.
  template <typename Change>
  void ChangeChosenChannels(Change change, const QString& done);

  std::unique_ptr<Ui::TScaleDialog> ui_;
  ScaleControls source_{};
  ScaleControls target_{};
  // The scale the axis list was made for.
  std::optional<Scale> axesScale_;
  // The status's least height: two lines.
  int statusHeight_ = 0;
};

// The dialog of `owner`, made on first use; it lives as long as `owner`, so
// that its choices stay while the program runs.
TScaleDialog& ScaleDialogOf(QWidget& owner);

}  // namespace varnel::scales
