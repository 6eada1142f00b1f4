/*
 * Checks two functions. Activity::lastActivity takes the latest of three times: a worktree's last
 * commit and the modification times of the index and HEAD in that worktree's own git folder.
 * Activity::describe turns such a time into a relative phrase against a given now. Repository
 * builds real repositories through the shell with a pinned commit date, and setModified moves file
 * times so each of the three sources can be made the newest in turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sys/stat.h>

#include "core/Activity.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr double commitTime = 1700000000; // 2023-11-14

// A repository with one commit at commitTime, and a linked worktree of it.
struct Repository {
  StateFixture state; // HOME in a temp folder, so no user git config leaks in
  TempDir root;
  std::string main = root / "main";
  std::string linked = root / "linked";

  // The identity is set per repository so the commit succeeds under the empty HOME.
  // GIT_COMMITTER_DATE pins the commit to exactly commitTime.
  explicit Repository(bool commit = true) {
    std::string setup = "git init -q " + main + " && git -C " + main + " config user.name T && git -C " +
                        main + " config user.email t@example.invalid";
    if (commit)
      setup += " && echo x > " + main + "/f && git -C " + main + " add f && GIT_COMMITTER_DATE='@" +
               std::to_string(static_cast<long>(commitTime)) + " +0000' git -C " + main +
               " commit -q -m one && git -C " + main + " worktree add -q " + linked;
    sh(setup);
  }

  std::string gitDir(const std::string &worktree) {
    return sh("git -C " + worktree + " rev-parse --absolute-git-dir").substr(0, std::string::npos);
  }
};

void setModified(const std::string &path, double when) {
  // -h changes a symbolic link itself instead of its target. The time is given as whole seconds
  // after the epoch.
  sh("touch -h -d @" + std::to_string(static_cast<long>(when)) + " '" + path + "'");
}

// The rev-parse output ends in a line break, which would otherwise end up inside every path built
// from it.
std::string trimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

} // namespace

TEST(Activity, CommitIndexAndHeadInEveryOrder) {
  Repository repo;
  const std::string gitDir = trimmedLine(repo.gitDir(repo.main));
  const std::string linkedGitDir = trimmedLine(repo.gitDir(repo.linked));
  // git gives a linked worktree its own folder for index and HEAD, and that is what lets the last
  // part of this test move the two repositories' times apart.
  ASSERT_NE(gitDir, linkedGitDir);

  // Commit newest: both files older than the commit.
  setModified(gitDir + "/index", commitTime - 500);
  setModified(gitDir + "/HEAD", commitTime - 900);
  EXPECT_EQ(Activity::lastActivity(repo.main), commitTime);

  // Index newest.
  setModified(gitDir + "/index", commitTime + 300);
  EXPECT_EQ(Activity::lastActivity(repo.main), commitTime + 300);

  // HEAD newest.
  setModified(gitDir + "/HEAD", commitTime + 700);
  EXPECT_EQ(Activity::lastActivity(repo.main), commitTime + 700);

  // A linked worktree counts its own index and HEAD, not the main one's.
  setModified(linkedGitDir + "/index", commitTime - 10);
  setModified(linkedGitDir + "/HEAD", commitTime - 20);
  EXPECT_EQ(Activity::lastActivity(repo.linked), commitTime);
  setModified(linkedGitDir + "/HEAD", commitTime + 42);
  EXPECT_EQ(Activity::lastActivity(repo.linked), commitTime + 42);
}

TEST(Activity, RepositoryWithoutCommitsOrWithoutGit) {
  Repository repo(false);
  const std::string gitDir = trimmedLine(repo.gitDir(repo.main));
  ASSERT_FALSE(exists(gitDir + "/index"));
  setModified(gitDir + "/HEAD", commitTime + 5);
  // A repository with no commit has HEAD but no index, so the HEAD time alone is the answer.
  EXPECT_EQ(Activity::lastActivity(repo.main), commitTime + 5) << "only HEAD without an index";

  TempDir plain;
  // A plain folder and a path that does not exist both give no time, and describe turns no time
  // into an empty string.
  EXPECT_EQ(Activity::lastActivity(plain.path()), std::nullopt);
  EXPECT_EQ(Activity::lastActivity(plain / "missing"), std::nullopt);
  EXPECT_EQ(Activity::describe(Activity::lastActivity(plain.path()), commitTime), "");
}

TEST(Activity, DescribeRelativeToNow) {
  const double now = commitTime;
  struct Case {
    std::optional<double> date;
    const char *expected;
  };
  // Whole units are cut down, not rounded: 59.9 s still counts as now, 5 min 30 s is 5 minutes, 9
  // days is 1 week, 70 days is 2 months and 800 days is 2 years. A time in the future also counts
  // as now.
  const Case cases[] = {
      {std::nullopt, ""},
      {now, "いま作業中"},
      {now - 59.9, "いま作業中"},
      {now + 3600, "いま作業中"},
      {now - 60, "1 分前に作業"},
      {now - 5 * 60 - 30, "5 分前に作業"},
      {now - 3 * 3600 - 10, "3 時間前に作業"},
      {now - 2 * 86400 - 100, "2 日前に作業"},
      {now - 9 * 86400, "1 週間前に作業"},
      {now - 70 * 86400, "2 か月前に作業"},
      {now - 800 * 86400, "2 年前に作業"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Activity::describe(c.date, now), c.expected) << (c.date ? now - *c.date : NAN);
}
