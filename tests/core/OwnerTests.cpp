/*
 * Tests Owner, built from a worktree path. The tool comes from the component just before the first
 * "worktrees" component, the name is the component just after it or otherwise the last one, and
 * label joins the two. Repeated and trailing slashes are ignored, but a path made only of slashes
 * or an empty path keeps itself as the name.
 */
#include <gtest/gtest.h>

#include "core/Owner.hpp"

using namespace korvel;

TEST(Owner, ToolAndNameFromWorktreePath) {
  struct Case {
    const char *path;
    std::optional<std::string> tool;
    const char *name;
    const char *label;
  };
  // An unrecognized or differently cased folder before "worktrees" gives no tool, and the name
  // then falls back to the last component, for example "y" rather than "x".
  const Case cases[] = {
      {"/Users/dev/app/.claude/worktrees/fix-login", "Claude", "fix-login", "Claude「fix-login」"},
      {"/Users/dev/app/.codex/worktrees/abc", "Codex", "abc", "Codex「abc」"},
      // The component after "worktrees" names the worktree, not the last one.
      {"/Users/dev/app/.codex/worktrees/abc/sub", "Codex", "abc", "Codex「abc」"},
      {"/Users/dev/my-app", std::nullopt, "my-app", "「my-app」"},
      {"/Users/dev/my-app/", std::nullopt, "my-app", "「my-app」"},
      {"//Users//dev//app//.claude//worktrees//x//", "Claude", "x", "Claude「x」"},
      // "worktrees" last or first: no tool.
      {"/Users/dev/app/.claude/worktrees", std::nullopt, "worktrees", "「worktrees」"},
      {"worktrees/x", std::nullopt, "x", "「x」"},
      // Only the first "worktrees" is looked at.
      {"/Users/dev/worktrees/x/.claude/worktrees/y", std::nullopt, "y", "「y」"},
      // Case matters.
      {"/Users/dev/app/.Claude/worktrees/x", std::nullopt, "x", "「x」"},
      {"/Users/dev/app/.cursor/worktrees/x/y", std::nullopt, "y", "「y」"},
      {"/", std::nullopt, "/", "「/」"},
      {"///", std::nullopt, "///", "「///」"},
      {"", std::nullopt, "", "「」"},
  };
  for (const auto &c : cases) {
    Owner owner(c.path);
    EXPECT_EQ(owner.tool, c.tool) << c.path;
    EXPECT_EQ(owner.name, c.name) << c.path;
    EXPECT_EQ(owner.path, c.path) << c.path;
    EXPECT_EQ(owner.label(), c.label) << c.path;
  }
}

TEST(Owner, EqualityComparesThePathAsGiven) {
  EXPECT_EQ(Owner("/a/b").name, Owner("/a/b/").name);
  // The two share the name "b" but compare unequal, because equality uses the path exactly as
  // given.
  EXPECT_NE(Owner("/a/b"), Owner("/a/b/"));
  EXPECT_EQ(Owner("/a/.claude/worktrees/x"), Owner("/a/.claude/worktrees/x"));
}
