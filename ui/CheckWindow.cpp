#include "ui/CheckWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <string_view>

#include "engine/ByteStreams.h"
#include "engine/ConvertFile.h"
#include "engine/Messages.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "ui/CheckStyle.h"
#include "ui/NoteMapView.h"
#include "ui/PianoRollView.h"

namespace varnel::check {

namespace {

const QString kCaption = QStringLiteral("変換の確認 - ");
constexpr int kTimerPeriod = 200;  // ms, as the main window's player

// How the table shows each of the report's columns (kReportColumns, by
// JSON key): what its heading's tooltip says, and the tint of a count above
// 0 (none where invalid).
struct ColumnLook {
  const char* jsonKey;
  const char* toolTip;
  QColor warning;
  // Where the settings give channels ranges of their own.
  const char* toolTipWithRanges = nullptr;
};

const ColumnLook kColumnLooks[] = {
    {"notes", "音の数: ベロシティが 0 より大きいノートオン", {}},
    {"changed", "ノート番号が別の鍵に書き換えられる音の数", {}},
    {"clamped_low", "変換の結果が 0 より下になり、0 に制限された音の数", kClampColour,
     "変換の結果が音域 (既定 0〜127) より下になり、音域の下端に制限された音の数"},
    {"clamped_high", "変換の結果が 127 より上になり、127 に制限された音の数", kClampColour,
     "変換の結果が音域 (既定 0〜127) より上になり、音域の上端に制限された音の数"},
    {"muted", "ミュートでベロシティが 0 になる音の数", {}},
    {"collisions",
     "出力の鍵が別の入力の鍵の音でまだ鳴っているときに始まる音の数 (プレーヤーによって音が切れたり残ったりします)",
     kCollisionColour},
    {"input_overlaps",
     "入力の鍵がすでに鳴っているときに始まる音の数 (元のファイルにある重なりで、変換によるものではありません)", {}},
    {"folded", "音域の外に出て、オクターブを動かして音域に戻した音の数", kFoldColour},
    {"register_octaves", "「音域を保つ」でチャンネル全体を動かしたオクターブ数", {}},
    {"collisions_repaired", "衝突を修復した音の数 (前の音を切った、またはまとめた)", kRepairColour},
};

const ColumnLook& LookOf(const ReportColumn& column) {
  for (const ColumnLook& look : kColumnLooks) {
    if (std::string_view(look.jsonKey) == column.jsonKey) return look;
  }
  static const ColumnLook kPlain{"", "", {}};
  return kPlain;
}

// The table: the channel, then the report's columns it shows.
constexpr int kFirstCountColumn = 1;

// The conversion of the copy for listening logs nothing: the window shows
// the report instead.
class SilentLog : public ConversionLog {
 public:
  void LogAppend(const std::string&) override {}
};

// Converts `input` into `output` as a conversion with these settings does,
// repairs included. A file that stops leaves the output with what was
// converted up to there, which the player may or may not take.
std::optional<StopReason> WriteConvertedCopy(const SettingsFields& fields, const std::string& input,
                                             const std::string& output) {
  const PreparedSettings settings(fields);
  std::optional<FileSource> source = FileSource::Open(input);
  if (!source) return StopReason::kCannotOpenInput;
  std::optional<FileSink> sink = FileSink::Create(output);
  if (!sink) return StopReason::kCannotOpenOutput;
  SilentLog log;
  return ConvertOpened(settings, input, *source, *sink, log).stop;
}

// A stop at running status that the settings do not read: the option would
// take the reading further.
bool RunningStatusWouldHelp(const ConversionReport& report, bool readRunningStatus) {
  return report.stop == StopReason::kRunningStatus && !readRunningStatus;
}

QString StopText(const ConversionReport& report, bool readRunningStatus) {
  if (!report.stop) return {};
  QString text = QString::fromUtf8(StopMessage(*report.stop));
  if (report.stoppedAt) text += QStringLiteral("  (%1 バイト目で停止、それまでを表示しています)").arg(*report.stoppedAt);
  if (RunningStatusWouldHelp(report, readRunningStatus)) {
    text += QLatin1Char('\n') + QString::fromUtf8(text::kRunningStatusSettingHint);
  }
  return text;
}

QString CollisionDetails(const ChannelReport& channel) {
  QStringList lines;
  for (const CollisionDetail& detail : channel.details) {
    QStringList inputs;
    for (uint8_t key : detail.inputKeys) inputs << KeyName(key);
    lines << QStringLiteral("トラック %1, ティック %2, %3 バイト目: 入力 %4 → 出力 %5")
                 .arg(detail.track)
                 .arg(detail.tick)
                 .arg(detail.offset)
                 .arg(inputs.join(QStringLiteral(", ")), KeyName(detail.outputKey));
  }
  if (channel.collisions > channel.details.size()) lines << QStringLiteral("…");
  return lines.join(QLatin1Char('\n'));
}

QTableWidgetItem* NumberItem(int64_t value) {
  auto* item = new QTableWidgetItem(QString::number(value));
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

}  // namespace

TCheckWindow::TCheckWindow(Source source, QWidget* parent)
    : QWidget(parent, Qt::Window),
      source_(std::move(source)),
      player_(platform::Application != nullptr ? platform::Application->MediaDeviceOptions() : SequencerOptions{}) {
  setFont(platform::FormFont(platform::kProportionalGothic, 12));
  BuildControls();
  ConnectHandlers();
  PositionTimer.setInterval(kTimerPeriod);
  resize(1000, 760);
  UpdateListeningControls();
}

TCheckWindow::~TCheckWindow() { ReleasePlayer(); }

void TCheckWindow::BuildControls() {
  UpdateButton = new QPushButton(QStringLiteral("更新(&U)"), this);
  UpdateButton->setToolTip(QStringLiteral("設定とファイルを読み直します"));
  StopLabel = new QLabel(this);
  StopLabel->setStyleSheet(QStringLiteral("color: #C00000"));
  StopLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  RunningStatusButton = new QPushButton(QStringLiteral("ランニングステータスを読む"), this);
  RunningStatusButton->setToolTip(QStringLiteral("設定の「ランニングステータスを読む」をオンにして読み直します"));
  RunningStatusButton->hide();

  ChannelTable = new QTableWidget(0, 0, this);
  SetColumns(false);
  ChannelTable->verticalHeader()->hide();
  ChannelTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  ChannelTable->setSelectionMode(QAbstractItemView::SingleSelection);
  ChannelTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ChannelTable->setTabKeyNavigation(false);  // Tab goes on to the next control
  ChannelTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  ChannelTable->verticalHeader()->setDefaultSectionSize(ChannelTable->fontMetrics().height() + 6);

  NoteMap = new NoteMapView(this);
  PianoRoll = new PianoRollView(this);
  auto* views = new QSplitter(Qt::Vertical, this);
  views->addWidget(ChannelTable);
  views->addWidget(NoteMap);
  views->addWidget(PianoRoll);
  views->setStretchFactor(2, 1);
  views->setSizes({160, NoteMap->sizeHint().height(), 400});
  views->setChildrenCollapsible(false);

  OriginalButton = new QPushButton(QStringLiteral("原曲(&O)"), this);
  ConvertedButton = new QPushButton(QStringLiteral("変換後(&A)"), this);
  for (QPushButton* button : {OriginalButton, ConvertedButton}) {
    button->setCheckable(true);
    button->setToolTip(QStringLiteral("聴く曲を選びます。Ctrl+T で切り替えます"));
  }
  PlayButton = new QPushButton(QStringLiteral("再生(&P)"), this);
  StopButton = new QPushButton(QStringLiteral("停止(&S)"), this);
  ListenLabel = new QLabel(this);
  ListenLabel->setWordWrap(true);

  auto* top = new QHBoxLayout;
  top->addWidget(UpdateButton);
  top->addWidget(StopLabel);
  top->addWidget(RunningStatusButton);
  top->addStretch(1);
  auto* listening = new QHBoxLayout;
  for (QWidget* widget : {static_cast<QWidget*>(OriginalButton), static_cast<QWidget*>(ConvertedButton),
                          static_cast<QWidget*>(PlayButton), static_cast<QWidget*>(StopButton)}) {
    listening->addWidget(widget);
  }
  listening->addWidget(ListenLabel, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(views, 1);
  layout->addLayout(listening);

  platform::SetTabChain({UpdateButton, RunningStatusButton, ChannelTable, PianoRoll, OriginalButton, ConvertedButton,
                         PlayButton, StopButton});
}

// Every handler runs guarded: an exception ends it in the default exception
// display instead of crossing the event loop.
void TCheckWindow::ConnectHandlers() {
  using platform::Guarded;
  connect(UpdateButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::UpdateClick));
  connect(RunningStatusButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::ReadRunningStatusClick));
  connect(PlayButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::PlayClick));
  connect(StopButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::StopClick));
  connect(OriginalButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::OriginalClick));
  connect(ConvertedButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::ConvertedClick));
  connect(&PositionTimer, &QTimer::timeout, this, Guarded(this, &TCheckWindow::PositionTimerTimer));
  connect(ChannelTable, &QTableWidget::itemSelectionChanged, this,
          Guarded(this, &TCheckWindow::ChannelSelectionChanged));
  auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
  connect(toggle, &QShortcut::activated, this, Guarded(this, &TCheckWindow::ToggleVersion));
  auto* leave = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(leave, &QShortcut::activated, this, &QWidget::close);
}

void TCheckWindow::Reload() {
  const std::string path = source_.inputFile();
  const SettingsFields fields = source_.settings();
  const TChannelSettings settings = ReadSettings(fields);
  const bool resume = player_.IsPlaying();
  const int tick = player_.Position();
  ReleasePlayer();
  inputPath_ = path;
  fields_ = fields;
  settings_ = settings;
  readRunningStatus_ = fields.readRunningStatus;
  check_ = CheckSong(settings_, inputPath_, readRunningStatus_);
  listeningOff_ = false;
  ListenLabel->clear();
  ShowCheck();
  if (resume) {
    OpenPlayer();
    if (player_.IsOpen()) {
      player_.Seek(tick);
      player_.Play();
      PositionTimer.start();
    }
  }
  UpdateListeningControls();
}

void TCheckWindow::ShowCheck() {
  setWindowTitle(kCaption + QString::fromStdString(inputPath_));
  const QString stop = StopText(check_.report, readRunningStatus_);
  StopLabel->setText(stop);
  StopLabel->setVisible(!stop.isEmpty());
  RunningStatusButton->setVisible(RunningStatusWouldHelp(check_.report, readRunningStatus_) &&
                                  source_.readRunningStatus);
  PianoRoll->SetSong(check_.header ? check_.header->division : 96, check_.length);
  PianoRoll->SetPlayPosition(std::nullopt);
  FillTable();
}

// The channel, then the report's columns; those of the repairs only where
// the settings ask for any.
void TCheckWindow::SetColumns(bool repairs) {
  columns_.clear();
  for (const ReportColumn& column : kReportColumns) {
    if (repairs || !column.repairs) columns_.push_back(&column);
  }
  ChannelTable->setColumnCount(kFirstCountColumn + static_cast<int>(columns_.size()));
  auto* channelHeader = new QTableWidgetItem(QStringLiteral("チャンネル"));
  channelHeader->setToolTip(QStringLiteral("設定の行 (Ch1〜Ch16)"));
  ChannelTable->setHorizontalHeaderItem(0, channelHeader);
  for (size_t c = 0; c < columns_.size(); ++c) {
    const ColumnLook& look = LookOf(*columns_[c]);
    auto* header = new QTableWidgetItem(QString::fromUtf8(columns_[c]->heading));
    header->setToolTip(QString::fromUtf8(repairs && look.toolTipWithRanges ? look.toolTipWithRanges : look.toolTip));
    ChannelTable->setHorizontalHeaderItem(kFirstCountColumn + static_cast<int>(c), header);
  }
}

int TCheckWindow::ColumnOf(std::string_view jsonKey) const {
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (jsonKey == columns_[c]->jsonKey) return kFirstCountColumn + static_cast<int>(c);
  }
  return -1;
}

void TCheckWindow::FillTable() {
  const int chosen = ChosenChannel();
  const QSignalBlocker quiet(ChannelTable);
  ChannelTable->setRowCount(0);
  SetColumns(check_.report.repairs);
  int chosenRow = 0;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const ChannelReport& counts = check_.report.channels[channel];
    if (counts.notes == 0) continue;
    const int row = ChannelTable->rowCount();
    ChannelTable->insertRow(row);
    auto* name = new QTableWidgetItem(QStringLiteral("Ch%1").arg(channel + 1));
    name->setData(Qt::UserRole, channel);
    ChannelTable->setItem(row, 0, name);
    for (size_t c = 0; c < columns_.size(); ++c) {
      const int64_t value = columns_[c]->value(counts);
      QTableWidgetItem* item = NumberItem(value);
      const QColor warning = LookOf(*columns_[c]).warning;
      if (value > 0 && warning.isValid()) item->setBackground(Tint(warning));
      ChannelTable->setItem(row, kFirstCountColumn + static_cast<int>(c), item);
    }
    if (counts.collisions > 0) ChannelTable->item(row, ColumnOf("collisions"))->setToolTip(CollisionDetails(counts));
    if (channel == chosen) chosenRow = row;
  }
  if (ChannelTable->rowCount() > 0) ChannelTable->selectRow(chosenRow);
  ShowChannel(ChosenChannel());
}

int TCheckWindow::ChosenChannel() const {
  const QList<QTableWidgetItem*> selected = ChannelTable->selectedItems();
  if (selected.isEmpty()) return -1;
  return ChannelTable->item(selected.first()->row(), 0)->data(Qt::UserRole).toInt();
}

// A click beside the rows takes the selection away: the channel shown stays
// chosen.
void TCheckWindow::ChannelSelectionChanged() {
  if (ChannelTable->selectedItems().isEmpty() && ChannelTable->currentRow() >= 0) {
    ChannelTable->selectRow(ChannelTable->currentRow());
    return;
  }
  ShowChannel(ChosenChannel());
}

void TCheckWindow::ShowChannel(int channel) {
  if (channel < 0) {
    NoteMap->SetMappings({});
    PianoRoll->SetNotes(nullptr);
    return;
  }
  const std::pair<int, int> range{settings_.Repairs[channel].low, settings_.Repairs[channel].high};
  NoteMap->SetMappings(check_.maps[channel], range);
  PianoRoll->SetNotes(check_.notes[channel], range);
}

void TCheckWindow::UpdateClick() { Reload(); }

void TCheckWindow::ReadRunningStatusClick() {
  source_.readRunningStatus();
  Reload();
}

void TCheckWindow::PlayClick() {
  if (!player_.IsOpen()) OpenPlayer();
  if (player_.IsOpen()) {
    player_.Play();
    PositionTimer.start();
  }
  UpdateListeningControls();
}

void TCheckWindow::StopClick() {
  if (player_.IsOpen()) player_.Stop();
  PositionTimer.stop();
  PianoRoll->SetPlayPosition(std::nullopt);
  UpdateListeningControls();
}

void TCheckWindow::OriginalClick() { ChooseVersion(SongVersion::kOriginal); }

void TCheckWindow::ConvertedClick() { ChooseVersion(SongVersion::kConverted); }

void TCheckWindow::ToggleVersion() {
  if (listeningOff_) return;
  ChooseVersion(player_.Chosen() == SongVersion::kOriginal ? SongVersion::kConverted : SongVersion::kOriginal);
}

void TCheckWindow::ChooseVersion(SongVersion version) {
  player_.Choose(version);
  UpdateListeningControls();
}

void TCheckWindow::PositionTimerTimer() {
  if (!player_.IsOpen()) {
    PositionTimer.stop();
    return;
  }
  const int tick = player_.Position();
  PianoRoll->SetPlayPosition(tick);
  if (player_.IsPlaying()) {
    PianoRoll->EnsureTickVisible(tick);
  } else {
    // Played to its end.
    PositionTimer.stop();
    UpdateListeningControls();
  }
}

void TCheckWindow::OpenPlayer() {
  if (!copyFolder_) {
    copyFolder_ = std::make_unique<QTemporaryDir>();
    if (!copyFolder_->isValid()) {
      TurnListeningOff(QStringLiteral("一時フォルダーを作れないため試聴できません: %1").arg(copyFolder_->errorString()));
      copyFolder_.reset();
      return;
    }
  }
  copyPath_ = copyFolder_->filePath(QFileInfo(QString::fromStdString(inputPath_)).fileName());
  const std::string copy = QFile::encodeName(copyPath_).toStdString();
  if (const std::optional<StopReason> stop = WriteConvertedCopy(fields_, inputPath_, copy);
      stop == StopReason::kCannotOpenInput || stop == StopReason::kCannotOpenOutput) {
    TurnListeningOff(QStringLiteral("試聴できません: %1").arg(QString::fromUtf8(StopMessage(*stop))));
    return;
  }
  try {
    player_.Open(inputPath_, copy);
  } catch (const DeviceError& error) {
    if (!IsFaultOfTheFile(error.Fault())) throw;
    TurnListeningOff(QStringLiteral("試聴できません: %1").arg(QString::fromUtf8(error.what())));
  }
}

void TCheckWindow::ReleasePlayer() {
  player_.Close();
  PositionTimer.stop();
  copyFolder_.reset();
  copyPath_.clear();
}

void TCheckWindow::TurnListeningOff(const QString& why) {
  listeningOff_ = true;
  ListenLabel->setText(why);
  UpdateListeningControls();
}

// The buttons stay enabled while listening is possible, so that Tab reaches
// each of them whatever the player is doing.
void TCheckWindow::UpdateListeningControls() {
  OriginalButton->setChecked(player_.Chosen() == SongVersion::kOriginal);
  ConvertedButton->setChecked(player_.Chosen() == SongVersion::kConverted);
  for (QPushButton* button : {OriginalButton, ConvertedButton, PlayButton, StopButton}) {
    button->setEnabled(!listeningOff_);
  }
}

void TCheckWindow::closeEvent(QCloseEvent* event) {
  ReleasePlayer();
  QWidget::closeEvent(event);
}

}  // namespace varnel::check
