// The menu model rendered into QMenu.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "qt/MenuRenderer.hpp"

using namespace korvel;

namespace {

std::vector<QAction *> actionsOf(QMenu &menu) {
  auto list = menu.actions();
  return {list.begin(), list.end()};
}

const qt::MenuRenderer::Invoke callDirectly = [](std::function<void()> handler) { handler(); };

} // namespace

TEST(MenuRenderer, RendersTitlesStatesChecksAndSubmenus) {
  int chosen = 0;
  auto sub = std::make_shared<app::Menu>();
  sub->items.push_back(app::MenuItem::actionItem("Sub & one", [&] { chosen = 2; }));
  app::Menu menu;
  menu.items.push_back(app::MenuItem::headerItem("A & B"));
  menu.items.push_back(app::MenuItem::actionItem("Pixel_7 & co\tx", [&] { chosen = 1; }));
  menu.items.push_back(app::MenuItem::disabledItem("読み込み中…"));
  menu.items.push_back(app::MenuItem::separatorItem());
  app::MenuItem checked = app::MenuItem::actionItem("checked", [] {});
  checked.checked = true;
  checked.image = "checkmark";
  menu.items.push_back(checked);
  app::MenuItem withSub = app::MenuItem::actionItem("more", {});
  withSub.submenu = sub;
  menu.items.push_back(withSub);

  auto rendered = qt::MenuRenderer::render(menu, callDirectly);
  auto actions = actionsOf(*rendered);
  ASSERT_EQ(actions.size(), 6u);

  struct Expect {
    QString text;
    bool enabled, separator, checked, bold;
  };
  const Expect expected[] = {
      {"A && B", false, false, false, true},       {"Pixel_7 && co x", true, false, false, false},
      {"読み込み中…", false, false, false, false}, {"", true, true, false, false},
      {"checked", true, false, true, false},       {"more", true, false, false, false},
  };
  for (size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i]->text(), expected[i].text);
    EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
    EXPECT_EQ(actions[i]->isSeparator(), expected[i].separator);
    EXPECT_EQ(actions[i]->isChecked(), expected[i].checked);
    EXPECT_EQ(actions[i]->font().bold(), expected[i].bold);
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
  }
  EXPECT_FALSE(actions[4]->icon().isNull());
  EXPECT_TRUE(actions[1]->icon().isNull());

  actions[1]->trigger();
  EXPECT_EQ(chosen, 1);
  ASSERT_NE(actions[5]->menu(), nullptr);
  auto subActions = actions[5]->menu()->actions();
  ASSERT_EQ(subActions.size(), 1);
  EXPECT_EQ(subActions[0]->text(), "Sub && one");
  subActions[0]->trigger();
  EXPECT_EQ(chosen, 2);
}
