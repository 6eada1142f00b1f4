/*
 * Builds each kind of MenuItem from a default item (plain, enabled, no handler) and sets only what
 * that kind needs: headers and disabled items turn enabled off, and action items keep it on and
 * take the handler.
 */
#include "app/Platform.hpp"

namespace korvel::app {

MenuItem MenuItem::separatorItem() {
  MenuItem item;
  item.kind = Kind::separator;
  return item;
}

MenuItem MenuItem::headerItem(std::string title) {
  MenuItem item;
  item.kind = Kind::header;
  item.title = std::move(title);
  item.enabled = false;
  return item;
}

MenuItem MenuItem::disabledItem(std::string title) {
  MenuItem item;
  item.title = std::move(title);
  item.enabled = false;
  return item;
}

MenuItem MenuItem::actionItem(std::string title, std::function<void()> handler) {
  MenuItem item;
  item.title = std::move(title);
  item.handler = std::move(handler);
  return item;
}

} // namespace korvel::app
