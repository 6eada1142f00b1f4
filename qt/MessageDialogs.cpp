/*
 * Shows confirmations and alerts as warning message boxes whose texts are all set as plain text.
 * Both go through run, which makes the box application-modal, shows it in front, hands it to the
 * aboutToRun hook, and then blocks in exec. confirm returns true only when the action button was
 * clicked; Escape or any other way out returns false.
 */
#include "qt/MessageDialogs.hpp"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "qt/MenuRenderer.hpp"

namespace korvel::qt {

namespace {

void setPlainTexts(QMessageBox &box, const std::string &message, const std::string &detail) {
  box.setIcon(QMessageBox::Warning);
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(message));
  if (!detail.empty()) {
    box.setInformativeText(QString::fromStdString(detail));
    // The informative text has no format setting of its own; its label
    // would guess rich text.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
      label->setTextFormat(Qt::PlainText);
  }
}

// Button titles go through literalTitle, so an "&" shows as itself instead of marking a mnemonic.
QString buttonText(const std::string &title) { return MenuRenderer::literalTitle(title); }

} // namespace

bool MessageDialogs::confirm(const std::string &message, const std::string &detail,
                             const std::string &actionButton) {
  QMessageBox box;
  setPlainTexts(box, message, detail);
  QPushButton *action = box.addButton(buttonText(actionButton), QMessageBox::AcceptRole);
  QPushButton *cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
  box.setDefaultButton(action);
  box.setEscapeButton(cancel);
  run(box);
  return box.clickedButton() == action;
}

void MessageDialogs::alert(const std::string &message) {
  QMessageBox box;
  setPlainTexts(box, message, {});
  QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  run(box);
}

int MessageDialogs::run(QMessageBox &box) {
  // A tray application has no window in front: bring the alert there.
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  box.raise();
  box.activateWindow();
  // The hook runs once the box is visible but before exec blocks.
  if (aboutToRun)
    aboutToRun(box);
  return box.exec();
}

} // namespace korvel::qt
