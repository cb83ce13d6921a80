// The main window's menu 表示(&V): its one item opens the check window on
// the input file and the settings dialog's fields.
#pragma once

class TForm1;

namespace varnel::check {

// Puts 表示(&V), with the item 変換の確認(&K)…, between the form's ファイル(&F)
// and ヘルプ(&H) menus. Nothing else of the form changes.
void InstallCheckMenu(TForm1& form);

}  // namespace varnel::check
