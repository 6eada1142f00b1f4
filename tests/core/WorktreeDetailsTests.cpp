#include <gtest/gtest.h>

#include "core/WorktreeDetails.hpp"
#include "support/FakeTools.hpp"

using namespace korvel;

namespace {

// A repository "myproject" with one commit on branch "main", inside a fresh
// state fixture (HOME is a temporary folder, so no user git configuration).
struct Repository {
  test::StateFixture state;
  test::TempDir root;
  std::string main = root / "myproject";

  Repository() {
    test::sh("git init -q -b main '" + main + "' && cd '" + main +
             "' && git -c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m first");
  }
  std::string git(const std::string &arguments) const {
    auto out = test::sh("git -C '" + main + "' " + arguments);
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }
};

} // namespace

TEST(WorktreeDetails, MainAndLinkedWorktreesNameTheMainFolder) {
  KORVEL_REQUIRE_RUNNER();
  Repository repo;
  EXPECT_EQ(WorktreeDetails::inspect(repo.main), (WorktreeDetails{"myproject", "main"}));

  const std::string linked = repo.root / "agent-7";
  repo.git("worktree add -q -b feature/devices/boot '" + linked + "'");
  EXPECT_EQ(WorktreeDetails::inspect(linked), (WorktreeDetails{"myproject", "feature/devices/boot"}));
  // A folder inside the worktree belongs to it too.
  test::sh("mkdir -p '" + linked + "/sub/dir'");
  EXPECT_EQ(WorktreeDetails::inspect(linked + "/sub/dir"),
            (WorktreeDetails{"myproject", "feature/devices/boot"}));
}

TEST(WorktreeDetails, DetachedHeadShowsTheShortCommit) {
  KORVEL_REQUIRE_RUNNER();
  Repository repo;
  repo.git("checkout -q --detach HEAD");
  const std::string commit = repo.git("rev-parse --short HEAD");
  ASSERT_FALSE(commit.empty());
  EXPECT_EQ(WorktreeDetails::inspect(repo.main),
            (WorktreeDetails{"myproject", "detached HEAD（" + commit + "）"}));
}

TEST(WorktreeDetails, BareRepositoryKeepsItsFolderName) {
  KORVEL_REQUIRE_RUNNER();
  test::StateFixture state;
  test::TempDir root;
  const std::string bare = root / "shared.git";
  test::sh("git init -q --bare -b trunk '" + bare + "'");
  // The branch is unborn, but HEAD still names it.
  EXPECT_EQ(WorktreeDetails::inspect(bare), (WorktreeDetails{"shared.git", "trunk"}));
}

TEST(WorktreeDetails, AbsentOutsideARepository) {
  KORVEL_REQUIRE_RUNNER();
  test::StateFixture state;
  test::TempDir plain;
  EXPECT_FALSE(WorktreeDetails::inspect(plain.path()));
  EXPECT_FALSE(WorktreeDetails::inspect(plain / "gone"));
  // git reads an empty -C as "stay here", which would describe whatever
  // folder the caller runs in.
  EXPECT_FALSE(WorktreeDetails::inspect(""));
}
