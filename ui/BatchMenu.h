// The main window's menu ツール(&T) with 一括変換(&B)…, and the drops on the
// main window that open the batch window: more than one MIDI file, or a
// folder.
#pragma once

class QMimeData;
class TForm1;

class QMenu;

namespace varnel::batch {

class TBatchWindow;

// Puts ツール(&T), with the item 一括変換(&B)…, immediately before the form's
// ヘルプ(&H) menu. Nothing else of the form changes.
void InstallBatchMenu(TForm1& form);

// The menu ツール(&T), which the scale dialog's and live play's items join;
// InstallBatchMenu must have put it there first.
QMenu& ToolsMenuOf(TForm1& form);

// The form's batch window, made when it is first needed; it lives as long
// as the form, so that its list, its output folder and its results stay
// while the program runs.
TBatchWindow& BatchWindowOf(TForm1& form);

// A drop that opens the batch window: local files of which more than one
// is a MIDI file (.mid, .midi), or any local folder.
bool OpensBatchWindow(const QMimeData* data);

// Shows the batch window with the drop's MIDI files and the MIDI files
// below its folders added to the list.
void OpenBatchWindowWith(TForm1& form, const QMimeData* data);

}  // namespace varnel::batch
