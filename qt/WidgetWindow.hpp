#pragma once
// A top-level widget as an app::WindowView: centred on its screen the first
// time it is shown, raised and activated on every show, hidden (not
// destroyed) when closed. The windows of qt/ build their content and hand it
// to one of these.
#include <functional>
#include <memory>

#include <QObject>

#include "app/Platform.hpp"

class QWidget;

namespace korvel::qt {

class WidgetWindow : public app::WindowView {
public:
  // Takes ownership of window. userClosed, when given, is called on the main
  // thread after the user closed the window (not after close() from code).
  explicit WidgetWindow(std::unique_ptr<QWidget> window, std::function<void()> userClosed = {});
  ~WidgetWindow() override;

  void show() override;
  bool isVisible() const override;
  void close() override;

  QWidget &widget() { return *window_; }

private:
  class CloseWatch;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<CloseWatch> closeWatch_;
  bool centred_ = false;
  bool closingFromCode_ = false;
};

} // namespace korvel::qt
