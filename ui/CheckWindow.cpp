/*
 * Shows what a conversion would do to a song and plays the original against the converted version.
 * Reload is the centre: it reads the source, runs the check, and passes the result to the table,
 * whose selected row decides which channel the note map and piano roll show. Listening is separate
 * and lazy: the converted copy is written only when playing needs it, from the fields of the last
 * Reload, and is dropped whenever those are read again. Listening that fails for the song or its
 * copy stays off until the next Reload.
 */
#include "ui/CheckWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QShortcut>
#include <QTemporaryDir>
#include <string_view>

#include "engine/ByteStreams.h"
#include "engine/ConvertFile.h"
#include "engine/Messages.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "ui/CheckStyle.h"
#include "ui/NoteMapView.h"
#include "ui/PianoRollView.h"
#include "ui_CheckWindow.h"

namespace varnel::check {

namespace {

const QString kCaption = QStringLiteral("変換の確認 - ");
constexpr int kTimerPeriod = 200;  // ms, as the main window's player

// The keys of `scale` on a keyboard; none without one.
std::bitset<kKeyCount> KeysOf(const std::optional<Scale>& scale) {
  std::bitset<kKeyCount> keys;
  // Without a scale the loop ends before its first turn and the set stays empty.
  for (int key = 0; scale && key < kKeyCount; ++key) keys[key] = scale->Contains(key);
  return keys;
}

// The table: the channel, then the report's columns it shows.
constexpr int kFirstCountColumn = 1;

// The report's column with the JSON key `key`; a key it has not fails to
// compile where the column is looked up in a constant.
consteval const ReportColumn& ColumnNamed(std::string_view key) {
  for (const ReportColumn& column : kReportColumns) {
    if (key == column.jsonKey) return column;
  }
  throw "no such column";
}

// The column whose cells tell where the channel's collisions are.
constexpr const ReportColumn& kCollisionsColumn = ColumnNamed("collisions");


// Converts `input` into `output` as a conversion with these settings does,
// repairs included. A file that stops leaves the output with what was
// converted up to there, which the player may or may not take
// (a stop outside the input's bytes leaves it short of that: a file could
// not be opened, or the copy not written or closed whole on a full disk).
std::optional<StopReason> WriteConvertedCopy(const SettingsFields& fields, const std::string& input,
                                             const std::string& output) {
  const PreparedSettings settings(fields);
  std::optional<FileSource> source = FileSource::Open(input);
  // The input is opened first, so one that cannot be opened returns before an output is created.
  if (!source) return StopReason::kCannotOpenInput;
  std::optional<FileSink> sink = FileSink::Create(output);
  if (!sink) return StopReason::kCannotOpenOutput;
  SilentLog log;  // the window shows the report instead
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
  // The byte position is added only where the report has one; a stop without it shows the message
  // alone.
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
  // The details can be fewer than the collisions counted. With 12 collisions and 10 details, the
  // tooltip has ten lines and then an ellipsis.
  if (channel.collisions > channel.details.size()) lines << QStringLiteral("…");
  return lines.join(QLatin1Char('\n'));
}

QTableWidgetItem* NumberItem(int64_t value) {
  auto* item = new QTableWidgetItem(QString::number(value));
  item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

}  // namespace

// The font is set before the form builds its controls, and ArrangeControls follows because it
// needs the finished table and its font metrics. Without an application object the player gets
// default options.
TCheckWindow::TCheckWindow(Source source, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui_(std::make_unique<Ui::CheckWindow>()),
      source_(std::move(source)),
      player_(platform::Application != nullptr ? platform::Application->MediaDeviceOptions() : SequencerOptions{}) {
  setFont(platform::FormFont(platform::kProportionalGothic, 12));
  ui_->setupUi(this);
  ArrangeControls();
  ConnectHandlers();
  PositionTimer.setInterval(kTimerPeriod);
  UpdateListeningControls();
}

// Members are destroyed in reverse order of declaration, so copyFolder_ would go before player_.
// Releasing here closes the player while its copy still exists.
TCheckWindow::~TCheckWindow() { ReleasePlayer(); }

NoteMapView* TCheckWindow::NoteMap() const { return ui_->NoteMap; }

PianoRollView* TCheckWindow::PianoRoll() const { return ui_->PianoRoll; }

void TCheckWindow::ArrangeControls() {
  // No report exists yet, so the headings start with the columns shown for empty ReportTables;
  // FillTable sets them again for each check.
  SetColumns(ReportTables{});
  QTableWidget* table = ui_->ChannelTable;
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  ui_->Views->setSizes({160, ui_->NoteMap->sizeHint().height(), 400});
}

// Every handler runs guarded: an exception ends it in the default exception
// display instead of crossing the event loop.
void TCheckWindow::ConnectHandlers() {
  using platform::Guarded;
  connect(ui_->UpdateButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::UpdateClick));
  connect(ui_->RunningStatusButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::ReadRunningStatusClick));
  connect(ui_->PlayButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::PlayClick));
  connect(ui_->StopButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::StopClick));
  connect(ui_->OriginalButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::OriginalClick));
  connect(ui_->ConvertedButton, &QPushButton::clicked, this, Guarded(this, &TCheckWindow::ConvertedClick));
  connect(&PositionTimer, &QTimer::timeout, this, Guarded(this, &TCheckWindow::PositionTimerTimer));
  connect(ui_->ChannelTable, &QTableWidget::itemSelectionChanged, this,
          Guarded(this, &TCheckWindow::ChannelSelectionChanged));
  auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
  connect(toggle, &QShortcut::activated, this, Guarded(this, &TCheckWindow::ToggleVersion));
  auto* leave = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Closing goes through closeEvent, which releases the player.
  connect(leave, &QShortcut::activated, this, &QWidget::close);
}

void TCheckWindow::Reload() {
  // Source and settings are read into locals first. If a field raises an error here, no member has
  // changed and the player has not been touched.
  const std::string path = source_.inputFile();
  const SettingsFields fields = source_.settings();
  const TChannelSettings settings = ReadSettings(fields);
  // Both values must be taken before ReleasePlayer closes the player they come from.
  const bool resume = player_.IsPlaying();
  const int tick = player_.Position();
  ReleasePlayer();
  inputPath_ = path;
  fields_ = fields;
  settings_ = settings;
  readRunningStatus_ = fields.readRunningStatus;
  check_ = CheckSong(settings_, inputPath_, readRunningStatus_);
  // A new reading gives listening another chance, even if the previous song or copy turned it off.
  listeningOff_ = false;
  ui_->ListenLabel->clear();
  ShowCheck();
  if (resume) {
    // The old copy was made with the old fields, so a new one is written before playing resumes.
    // If it was playing at tick 960, it seeks to 960 in the newly opened pair. When OpenPlayer
    // turns listening off, the player stays closed and nothing resumes.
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
  ui_->StopLabel->setText(stop);
  ui_->StopLabel->setVisible(!stop.isEmpty());
  // The button needs a callback as well as a fitting stop: ReadRunningStatusClick calls
  // source_.readRunningStatus without testing it, and calling an empty std::function throws.
  ui_->RunningStatusButton->setVisible(RunningStatusWouldHelp(check_.report, readRunningStatus_) &&
                                  source_.readRunningStatus);
  // A song whose header could not be read has no division, so 96 stands in to give the piano roll
  // a scale.
  ui_->PianoRoll->SetSong(check_.header ? check_.header->division : 96, check_.length);
  ui_->PianoRoll->SetPlayPosition(std::nullopt);
  FillTable();
}

// The channel, then the report's columns it shows.
void TCheckWindow::SetColumns(ReportTables tables) {
  // columns_ holds pointers into kReportColumns, not copies, which lets FillTable recognise the
  // collisions column by its address. Entry c belongs to table column c + 1, since column 0 is the
  // channel.
  columns_.clear();
  for (const ReportColumn& column : kReportColumns) {
    if (ShowsColumn(column, tables)) columns_.push_back(&column);
  }
  ui_->ChannelTable->setColumnCount(kFirstCountColumn + static_cast<int>(columns_.size()));
  auto* channelHeader = new QTableWidgetItem(QStringLiteral("チャンネル"));
  channelHeader->setToolTip(QStringLiteral("設定の行 (Ch1〜Ch16)"));
  ui_->ChannelTable->setHorizontalHeaderItem(0, channelHeader);
  for (size_t c = 0; c < columns_.size(); ++c) {
    auto* header = new QTableWidgetItem(QString::fromUtf8(columns_[c]->heading));
    header->setToolTip(QString::fromUtf8(columns_[c]->ToolTip(tables.repairs)));
    ui_->ChannelTable->setHorizontalHeaderItem(kFirstCountColumn + static_cast<int>(c), header);
  }
}

void TCheckWindow::FillTable() {
  // The choice lives only in the table's selection, so it must be read before the rows are
  // removed.
  const int chosen = ChosenChannel();
  // Clearing and selecting rows would otherwise run ChannelSelectionChanged on a half-filled
  // table. The signals stay blocked until the function returns, which is why it calls ShowChannel
  // itself at the end.
  const QSignalBlocker quiet(ui_->ChannelTable);
  ui_->ChannelTable->setRowCount(0);
  SetColumns(check_.report.Tables());
  // Row 0 is the fallback when the channel chosen before has no notes now. If channels 0, 3 and 9
  // have notes and 9 was chosen, row 2 is selected again; if 9 has lost its notes, row 0 is.
  int chosenRow = 0;
  for (int channel = 0; channel < kChannelCount; ++channel) {
    const ChannelReport& counts = check_.report.channels[channel];
    if (counts.notes == 0) continue;
    const int row = ui_->ChannelTable->rowCount();
    ui_->ChannelTable->insertRow(row);
    auto* name = new QTableWidgetItem(QStringLiteral("Ch%1").arg(channel + 1));
    // Channels without notes get no row, so a row number is not a channel number. The zero-based
    // channel is stored in the first cell, where ChosenChannel looks it up.
    name->setData(Qt::UserRole, channel);
    ui_->ChannelTable->setItem(row, 0, name);
    for (size_t c = 0; c < columns_.size(); ++c) {
      const int64_t value = columns_[c]->value(counts);
      QTableWidgetItem* item = NumberItem(value);
      const QColor warning = ColourOf(columns_[c]->tint);
      if (value > 0 && warning.isValid()) item->setBackground(Tint(warning));
      if (columns_[c] == &kCollisionsColumn && value > 0) item->setToolTip(CollisionDetails(counts));
      ui_->ChannelTable->setItem(row, kFirstCountColumn + static_cast<int>(c), item);
    }
    if (channel == chosen) chosenRow = row;
  }
  if (ui_->ChannelTable->rowCount() > 0) ui_->ChannelTable->selectRow(chosenRow);
  ShowChannel(ChosenChannel());
}

// Goes from any selected cell to its row and reads the channel stored in column 0. Without a
// selection the answer is -1, which ShowChannel takes as a request to empty the views.
int TCheckWindow::ChosenChannel() const {
  const QList<QTableWidgetItem*> selected = ui_->ChannelTable->selectedItems();
  if (selected.isEmpty()) return -1;
  return ui_->ChannelTable->item(selected.first()->row(), 0)->data(Qt::UserRole).toInt();
}

// A click beside the rows takes the selection away: the channel shown stays
// chosen.
void TCheckWindow::ChannelSelectionChanged() {
  if (ui_->ChannelTable->selectedItems().isEmpty() && ui_->ChannelTable->currentRow() >= 0) {
    // Selecting the row again emits the selection signal once more, and that second call shows the
    // channel. In an empty table the current row is -1, so the code falls through and clears the
    // views.
    ui_->ChannelTable->selectRow(ui_->ChannelTable->currentRow());
    return;
  }
  ShowChannel(ChosenChannel());
}

void TCheckWindow::ShowChannel(int channel) {
  if (channel < 0) {
    ui_->NoteMap->SetMappings({});
    ui_->NoteMap->SetScaleKeys({}, {});
    ui_->PianoRoll->SetNotes(nullptr);
    return;
  }
  // The channel's own low and high limits go to both views, so they mark the same range.
  const std::pair<int, int> range{settings_.Repairs[channel].low, settings_.Repairs[channel].high};
  ui_->NoteMap->SetMappings(check_.maps[channel], range);
  ui_->NoteMap->SetScaleKeys(KeysOf(settings_.Scales[channel]), KeysOf(settings_.TargetScaleOf(channel)));
  ui_->PianoRoll->SetNotes(check_.notes[channel], range);
}

void TCheckWindow::UpdateClick() { Reload(); }

void TCheckWindow::ReadRunningStatusClick() {
  // The option must be switched on before Reload, which fetches the settings afresh from the
  // source.
  source_.readRunningStatus();
  Reload();
}

void TCheckWindow::PlayClick() {
  // The first play writes the copy and opens both versions; later ones reuse the open player. The
  // second test is needed because OpenPlayer can turn listening off and return with the player
  // still closed.
  if (!player_.IsOpen()) OpenPlayer();
  if (player_.IsOpen()) {
    player_.Play();
    PositionTimer.start();
  }
  UpdateListeningControls();
}

void TCheckWindow::StopClick() {
  // The player stays open after a stop, so the next play does not convert again.
  if (player_.IsOpen()) player_.Stop();
  PositionTimer.stop();
  ui_->PianoRoll->SetPlayPosition(std::nullopt);
  UpdateListeningControls();
}

void TCheckWindow::OriginalClick() { ChooseVersion(SongVersion::kOriginal); }

void TCheckWindow::ConvertedClick() { ChooseVersion(SongVersion::kConverted); }

void TCheckWindow::ToggleVersion() {
  // The shortcut belongs to the window, not to the buttons, so disabling them does not stop it and
  // the flag is tested here.
  if (listeningOff_) return;
  ChooseVersion(player_.Chosen() == SongVersion::kOriginal ? SongVersion::kConverted : SongVersion::kOriginal);
}

void TCheckWindow::ChooseVersion(SongVersion version) {
  player_.Choose(version);
  // Both buttons are set from the player's choice, so a click and Ctrl+T leave them in the same
  // state.
  UpdateListeningControls();
}

void TCheckWindow::PositionTimerTimer() {
  if (!player_.IsOpen()) {
    PositionTimer.stop();
    return;
  }
  const int tick = player_.Position();
  // The position is drawn before the test for the end, so the line moves to the last position and
  // stays there until a stop or a new reading clears it.
  ui_->PianoRoll->SetPlayPosition(tick);
  if (player_.IsPlaying()) {
    ui_->PianoRoll->EnsureTickVisible(tick);
  } else {
    // Played to its end.
    PositionTimer.stop();
    UpdateListeningControls();
  }
}

QString TCheckWindow::NewCopyPath() {
  // A path from the source is used as given and lies outside copyFolder_, so ReleasePlayer forgets
  // it without deleting the file.
  if (source_.copyPath) return QFile::decodeName(source_.copyPath(inputPath_).c_str());
  if (!copyFolder_) {
    copyFolder_ = std::make_unique<QTemporaryDir>();
    if (!copyFolder_->isValid()) {
      // The error text has to be read before the folder object is reset. The reset also means that
      // a later attempt tries to make a folder again.
      TurnListeningOff(QStringLiteral("一時フォルダーを作れないため試聴できません: %1").arg(copyFolder_->errorString()));
      copyFolder_.reset();
      return {};
    }
  }
  return copyFolder_->filePath(QFileInfo(QString::fromStdString(inputPath_)).fileName());
}

void TCheckWindow::OpenPlayer() {
  copyPath_ = NewCopyPath();
  if (copyPath_.isEmpty()) return;
  const std::string copy = QFile::encodeName(copyPath_).toStdString();
  // A stop inside the input is accepted, since the part converted up to there may still be
  // playable. Other stops, such as a copy that could not be written whole, turn listening off
  // before the player is opened.
  if (const std::optional<StopReason> stop = WriteConvertedCopy(fields_, inputPath_, copy);
      stop && !StopInInput(*stop)) {
    TurnListeningOff(QStringLiteral("試聴できません: %1").arg(QString::fromUtf8(StopMessage(*stop))));
    return;
  }
  try {
    player_.Open(inputPath_, copy);
  } catch (const DeviceError& error) {
    // Only faults of the file itself turn listening off; other device errors go on to the caller,
    // and from there to the guard around the command.
    if (!IsFaultOfTheFile(error.Fault())) throw;
    TurnListeningOff(QStringLiteral("試聴できません: %1").arg(QString::fromUtf8(error.what())));
  }
}

// The player is closed before the folder holding its copy is removed. This also runs with nothing
// open, as on the first Reload, and again when a closed window is destroyed, so each step must
// bear repeating.
void TCheckWindow::ReleasePlayer() {
  player_.Close();
  PositionTimer.stop();
  copyFolder_.reset();
  copyPath_.clear();
}

void TCheckWindow::TurnListeningOff(const QString& why) {
  listeningOff_ = true;
  ui_->ListenLabel->setText(why);
  UpdateListeningControls();
}

// The buttons stay enabled while listening is possible, so that Tab reaches
// each of them whatever the player is doing.
void TCheckWindow::UpdateListeningControls() {
  ui_->OriginalButton->setChecked(player_.Chosen() == SongVersion::kOriginal);
  ui_->ConvertedButton->setChecked(player_.Chosen() == SongVersion::kConverted);
  for (QPushButton* button : {ui_->OriginalButton, ui_->ConvertedButton, ui_->PlayButton, ui_->StopButton}) {
    button->setEnabled(!listeningOff_);
  }
}

void TCheckWindow::closeEvent(QCloseEvent* event) {
  // A closed window may be only hidden and live on, so playing and the temporary copy are ended
  // here and not left to the destructor.
  ReleasePlayer();
  QWidget::closeEvent(event);
}

}  // namespace varnel::check
