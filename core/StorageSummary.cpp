// The texts of a storage check: the summary of its values with their changes
// since the previous complete check, and the investigation request for a
// coding agent built around it.
#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <vector>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "core/DiskUsage.hpp"
#include "core/StorageReport.hpp"

namespace korvel {

namespace {

// "M/d H:mm" in ja_JP, in the user's time zone as the environment sets it now.
std::string formatDate(double secondsSince1970) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8("M/d H:mm"), icu::Locale("ja_JP"), status);
  if (U_FAILURE(status))
    return {};
  formatter.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString text;
  formatter.format(secondsSince1970 * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// "（%+.1f GB）" of the change, with a full stop whatever the locale.
std::string formatChange(double gigabytes) {
  std::array<char, 64> buffer{};
  auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), gigabytes, std::chars_format::fixed, 1);
  std::string text = "（";
  if (buffer[0] != '-')
    text += '+';
  text.append(buffer.data(), result.ptr);
  text += " GB）";
  return text;
}

std::string labelLine(const StorageReport &report, const std::optional<StorageReport> &previous,
                      const std::string &label) {
  auto value = report.bytes.find(label);
  if (value == report.bytes.end())
    return label + "　取得できません";
  std::string line = label + "　" + DiskUsage::format(value->second);
  if (previous) {
    if (auto before = previous->bytes.find(label); before != previous->bytes.end())
      line +=
          formatChange(static_cast<double>(value->second) / 1e9 - static_cast<double>(before->second) / 1e9);
  }
  return line;
}

} // namespace

std::string StorageReport::summary(const std::optional<StorageReport> &previous) const {
  std::vector<std::string> lines;
  lines.push_back("確認 " + formatDate(measuredAt) + " ／ " +
                  (previous ? "比較 " + formatDate(previous->measuredAt) : std::string("初回の確認")));
  lines.emplace_back();
  lines.push_back(labelLine(*this, previous, std::string(macKey)));
  lines.emplace_back();
  lines.emplace_back("開発環境の内訳");

  std::vector<std::string> breakdown(breakdownKeys.begin(), breakdownKeys.end());
  auto valueOf = [&](const std::string &label) {
    auto it = bytes.find(label);
    return it == bytes.end() ? std::int64_t{-1} : it->second;
  };
  // Largest first; missing values last; equal values by label code points.
  std::sort(breakdown.begin(), breakdown.end(), [&](const std::string &a, const std::string &b) {
    const auto left = valueOf(a);
    const auto right = valueOf(b);
    return left != right ? left > right : a < b;
  });
  for (const auto &label : breakdown)
    lines.push_back(labelLine(*this, previous, label));

  lines.emplace_back();
  lines.emplace_back("ランタイムの値は Xcode が報告するイメージ容量です。");
  lines.emplace_back("全項目を取得できた確認を、次回の比較に使います。");

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      text += '\n';
    text += lines[i];
  }
  return text;
}

std::string StorageReport::investigationRequest(const std::optional<StorageReport> &previous) const {
  std::string text = "このMacの容量増加を調査してください。開発への影響が小さい整理候補を、用途と削減見込みと"
                     "ともに示してください。"
                     "使用中のビルド・キャッシュと、再生成に必要なデータを確認し、削除や移動は対象を私に確認"
                     "してから実行してください。"
                     "迷ったら私に聞いてください。\n\n";
  text += summary(previous);
  text += "\n\n内訳の対象\niOSランタイム  xcrun simctl runtime list -j の sizeBytes\n";
  bool first = true;
  for (const auto &folder : folders()) {
    if (!first)
      text += '\n';
    first = false;
    text += std::string(folder.label) + "  " + std::string(folder.shownAs);
  }
  return text;
}

std::string StorageReport::commandLineReport() {
  // Read before measuring, so the comparison is with the check before this one.
  auto before = previous();
  return measure().investigationRequest(before);
}

} // namespace korvel
