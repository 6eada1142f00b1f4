#pragma once
// Desktop: the clipboard, the file manager, bringing our windows to the
// front, and quitting the event loop.
#include "app/Platform.hpp"

namespace korvel::qt {

class DesktopServices : public app::Desktop {
public:
  void copyToClipboard(const std::string &text) override;
  void openFolder(const std::string &path) override;
  void activate() override;
  void quit() override;
};

} // namespace korvel::qt
