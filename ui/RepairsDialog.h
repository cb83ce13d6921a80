// The settings dialog's second page, 音域と衝突: per channel a range (low and
// high note) with what happens outside it, whether the channel keeps its
// register, and what is done about collisions. Opened by the settings
// dialog's 音域・衝突… button; like the settings dialog it only holds the
// values, which a conversion reads when it starts.
#pragma once

#include <QDialog>
#include <array>

#include "engine/ChannelSettings.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

class TRepairsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TRepairsDialog(QWidget* parent = nullptr);

  std::array<varnel::ChannelRepairs, varnel::kChannelCount> Repairs() const;
  void SetRepairs(const std::array<varnel::ChannelRepairs, varnel::kChannelCount>& repairs);

  // One row per channel.
  struct Row {
    QSpinBox* low;
    QSpinBox* high;
    QComboBox* outOfRange;  // 制限, オクターブで戻す
    QCheckBox* keepRegister;
    QComboBox* collisions;  // そのまま, 前の音を切る, まとめる
  };
  std::array<Row, varnel::kChannelCount> rows{};
  QPushButton* OkButton;
};
