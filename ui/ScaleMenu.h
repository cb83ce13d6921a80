// The item 音階(&K)… in the main window's menu ツール(&T), which opens the
// scale dialog.
#pragma once

class TForm1;

namespace varnel::scales {

// Adds 音階(&K)… at the end of ツール(&T), which InstallBatchMenu has put on
// the form before. Nothing else of the form changes.
void InstallScaleMenu(TForm1& form);

}  // namespace varnel::scales
