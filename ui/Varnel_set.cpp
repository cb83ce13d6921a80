#include "ui/Varnel_set.h"

#include "platform/Forms.h"

using namespace varnel::platform;

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(561, 384);
  setFont(FormFont(kProportionalGothic, 12));
  Memo1->setFont(FormFont(kFixedGothic, 12));
  // The note reference reads as part of the dialog, not as an input field.
  QPalette flat = Memo1->palette();
  flat.setColor(QPalette::Base, palette().color(QPalette::Window));
  Memo1->setPalette(flat);
  Memo1->setTabStopDistance(Memo1->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 4);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

std::array<QLineEdit*, varnel::SettingsFields::kTextCount> TForm2::SettingsEdits() const {
  return {Edit1,  Edit2,  Edit3,  Edit4,  Edit5,  Edit6,  Edit7,  Edit8,  Edit9,  Edit10, Edit11,
          Edit12, Edit13, Edit14, Edit15, Edit16, Edit17, Edit18, Edit19, Edit20, Edit21, Edit22,
          Edit23, Edit24, Edit25, Edit26, Edit27, Edit28, Edit29, Edit30, Edit31, Edit32, Edit33,
          Edit34, Edit35, Edit36, Edit37, Edit38, Edit39, Edit40, Edit41, Edit42, Edit43, Edit44};
}

std::array<QCheckBox*, varnel::SettingsFields::kCheckCount> TForm2::SettingsChecks() const {
  return {CheckBox1,  CheckBox2,  CheckBox3,  CheckBox4,  CheckBox5,  CheckBox6,  CheckBox7,  CheckBox8,
          CheckBox9,  CheckBox10, CheckBox11, CheckBox12, CheckBox13, CheckBox14, CheckBox15, CheckBox16,
          CheckBox17, CheckBox18, CheckBox19, CheckBox20, CheckBox21, CheckBox22, CheckBox23, CheckBox24,
          CheckBox25, CheckBox26, CheckBox27, CheckBox28, CheckBox29, CheckBox30, CheckBox31, CheckBox32};
}

void TForm2::setVisible(bool visible) {
  if (visible) CentreOnScreen(this);
  QDialog::setVisible(visible);
}
