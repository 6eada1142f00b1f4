#pragma once
// Confirmations and alerts as modal message boxes. Every text is shown as
// plain text: messages carry paths and names from lease files, which must
// never be read as markup.
#include <functional>
#include <string>

#include "app/Platform.hpp"

class QMessageBox;

namespace korvel::qt {

class MessageDialogs : public app::Dialogs {
public:
  bool confirm(const std::string &message, const std::string &detail,
               const std::string &actionButton) override;
  void alert(const std::string &message) override;

  // Called with each box just before it runs, for tests.
  std::function<void(QMessageBox &)> aboutToRun;

private:
  int run(QMessageBox &box);
};

} // namespace korvel::qt
