/*
 * Wraps a test's callback so that every modal dialog run through it is counted, and puts the
 * previous runner back on destruction.
 */
#include <QDialog>

#include "support/scripteddialogs.h"

namespace tavex::test {

ScriptedModal::ScriptedModal(ModalRunner runner)
    : previous_(setModalRunner([this, runner = std::move(runner)](QDialog& dialog) {
        ++opened_;
        return runner(dialog);
      })) {}

ScriptedModal::~ScriptedModal() {
  setModalRunner(std::move(previous_));
}

}  // namespace tavex::test
