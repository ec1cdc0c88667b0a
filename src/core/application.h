#pragma once

#include <QApplication>

namespace tavex {

// Exceptions may not cross Qt's event loop: whatever a handler lets rise is shown in the
// standard error box here, and the program keeps running.
class TavexApplication : public QApplication {
  Q_OBJECT
 public:
  TavexApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Fusion with the program's own palette, and Qt's own texts (the buttons of message boxes, the
  // file dialog) in Brazilian Portuguese like the rest of the program.
  static void applyStyle();
};

}  // namespace tavex
