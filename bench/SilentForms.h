// What the window benchmarks start from: the program's two forms made as
// varnel makes them, on Qt's offscreen platform unless another is asked
// for, with no sound output, so that only the window's own work is timed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "platform/Application.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

namespace varnel::bench {

// Before the application object is made.
inline void UseOffscreenUnlessAsked() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline void CreateSilentForms(platform::TApplication& application) {
  application.Initialize();
  application.SetTitle(QStringLiteral("Varnel"));
  application.SetMediaDeviceOptions(SequencerOptions{.audio_drivers = {}});
  application.CreateForm(Form1);
  application.CreateForm(Form2);
}

}  // namespace varnel::bench
