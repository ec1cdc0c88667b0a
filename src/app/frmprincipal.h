#pragma once

#include "core/formbase.h"

class QLabel;
class QStatusBar;

namespace tavex {

// The main window: the minutes-record window and the place of the audio operations.
class TfrmPrincipal : public TfrmBase {
  Q_OBJECT
 public:
  explicit TfrmPrincipal(QWidget* parent = nullptr);

  static QString caption();

  QStatusBar* sbrPrincipal = nullptr;

 protected:
  void trataEsc() override;

 private:
  // Creation: caption, schema upgrade, organisation data.
  void FormCreate();
};

}  // namespace tavex
