#include "core/PropertyList.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace korvel::PropertyList {

namespace {

// Nodes a binary list may expand into: one per byte of the file, the most a
// writer reaches by referring to one shared object with 1-byte references.
std::size_t nodeAllowance(std::size_t bytes) { return std::max<std::size_t>(bytes, std::size_t{1} << 16); }

// The depths of all nodes added up. The library's binary reader compares
// each node with every container above it, and its XML writer indents each
// line by the node's depth, so a file with a few hundred levels over
// millions of leaves would take minutes to read or gigabytes to write.
std::size_t levelAllowance(std::size_t bytes) { return 16 * nodeAllowance(bytes); }

// XML: a strict reading of the markup that only tracks which elements are
// open. Wherever the library might read the text differently (a quoted '>'
// in a tag, markup inside a processing instruction or DOCTYPE, an internal
// DTD subset, an unquoted attribute), the file is refused: a real property
// list never looks like that, and a different reading could hide open
// elements from this count.
class XMLNesting {
public:
  explicit XMLNesting(std::string_view text) : text_(text), maxLevels_(levelAllowance(text.size())) {}

  bool withinDepth() {
    for (;;) {
      const std::size_t at = text_.find('<', pos_);
      if (at == std::string_view::npos)
        return open_.empty();
      pos_ = at;
      if (!markup())
        return false;
    }
  }

private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isNameChar(char c) {
    return !isSpace(c) && c != '/' && c != '>' && c != '=' && c != '"' && c != '\'' && c != '<';
  }

  bool startsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }
  char at(std::size_t index) const { return index < text_.size() ? text_[index] : '\0'; }

  // Moves past the first `end` after the opening; false when there is none.
  bool skipPast(std::size_t opening, std::string_view end) {
    const std::size_t found = text_.find(end, pos_ + opening);
    if (found == std::string_view::npos)
      return false;
    pos_ = found + end.size();
    return true;
  }

  void skipSpace() {
    while (isSpace(at(pos_)))
      ++pos_;
  }

  std::string_view name() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isNameChar(text_[pos_]))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // A quoted value; neither bracket may appear inside it.
  bool quoted() {
    const char quote = at(pos_);
    if (quote != '"' && quote != '\'')
      return false;
    const std::size_t end = text_.find(quote, pos_ + 1);
    if (end == std::string_view::npos)
      return false;
    if (text_.substr(pos_ + 1, end - pos_ - 1).find_first_of("<>") != std::string_view::npos)
      return false;
    pos_ = end + 1;
    return true;
  }

  bool markup() {
    if (startsWith("<!--"))
      return skipPast(4, "-->");
    if (startsWith("<![CDATA["))
      return skipPast(9, "]]>");
    if (startsWith("<?")) {
      const std::size_t start = pos_;
      if (!skipPast(2, "?>"))
        return false;
      return text_.substr(start + 2, pos_ - start - 4).find_first_of("<>") == std::string_view::npos;
    }
    if (startsWith("<!DOCTYPE"))
      return doctype();
    if (startsWith("<!"))
      return false;
    if (startsWith("</"))
      return endTag();
    return startTag();
  }

  // Only the external form: no internal subset, nothing bracketed.
  bool doctype() {
    pos_ += 9;
    for (;;) {
      const char c = at(pos_);
      if (c == '>') {
        ++pos_;
        return true;
      }
      if (c == '"' || c == '\'') {
        if (!quoted())
          return false;
      } else if (c == '\0' || c == '<' || c == '[') {
        return false;
      } else {
        ++pos_;
      }
    }
  }

  bool endTag() {
    pos_ += 2;
    const std::string_view closed = name();
    skipSpace();
    if (at(pos_) != '>' || open_.empty() || open_.back() != closed)
      return false;
    ++pos_;
    open_.pop_back();
    return true;
  }

  bool startTag() {
    ++pos_;
    const std::string_view opened = name();
    if (opened.empty())
      return false;
    for (;;) {
      const std::size_t before = pos_;
      skipSpace();
      if (at(pos_) == '>') {
        ++pos_;
        open_.push_back(opened);
        return open_.size() <= maxDepth && (levels_ += open_.size()) <= maxLevels_;
      }
      if (at(pos_) == '/' && at(pos_ + 1) == '>') {
        pos_ += 2;
        return open_.size() < maxDepth && (levels_ += open_.size() + 1) <= maxLevels_;
      }
      // An attribute: white space, name, "=", quoted value.
      if (pos_ == before || name().empty())
        return false;
      skipSpace();
      if (at(pos_) != '=')
        return false;
      ++pos_;
      skipSpace();
      if (!quoted())
        return false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::size_t maxLevels_;
  std::size_t levels_ = 0;
};

// Binary ("bplist00"): the trailer, the offset table and every container's
// references are read the way the library reads them, walking the tree it
// would build without building it. The walk stops at maxDepth (which also
// ends a reference cycle) and after as many nodes and levels as allowed, so
// its work is bounded whatever the file says.
class BinaryNesting {
public:
  explicit BinaryNesting(std::string_view data)
      : data_(data), maxNodes_(nodeAllowance(data.size())), maxLevels_(levelAllowance(data.size())) {}

  bool withinLimits() {
    constexpr std::size_t header = 8;
    constexpr std::size_t trailer = 32;
    if (data_.size() < header + trailer)
      return false;
    const std::size_t trailerAt = data_.size() - trailer;
    offsetSize_ = static_cast<unsigned char>(data_[trailerAt + 6]);
    refSize_ = static_cast<unsigned char>(data_[trailerAt + 7]);
    objectCount_ = number(trailerAt + 8, 8);
    const std::uint64_t top = number(trailerAt + 16, 8);
    tableAt_ = number(trailerAt + 24, 8);
    // Writers use 1, 2, 4 or 8 bytes; objects come first, then the table.
    if (!isIntegerSize(offsetSize_) || !isIntegerSize(refSize_) || tableAt_ < header ||
        tableAt_ > trailerAt || objectCount_ == 0 || objectCount_ > (trailerAt - tableAt_) / offsetSize_ ||
        top >= objectCount_)
      return false;

    if (!visit(top))
      return false;
    while (!path_.empty()) {
      Container &container = path_.back();
      if (container.next == container.refs) {
        path_.pop_back();
        continue;
      }
      const std::uint64_t child = number(container.firstRef + container.next * refSize_, refSize_);
      ++container.next;
      if (!visit(child)) // may grow path_: container is not used after this
        return false;
    }
    return true;
  }

private:
  struct Container {
    std::uint64_t firstRef; // position of its first reference
    std::uint64_t refs;     // references: elements, or keys and values
    std::uint64_t next = 0;
  };

  static bool isIntegerSize(unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; }

  // A big-endian unsigned number; the caller checked the bounds.
  std::uint64_t number(std::uint64_t at, unsigned size) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
      value = (value << 8) | static_cast<unsigned char>(data_[at + i]);
    return value;
  }

  // One node at the depth below the current path; a container becomes the
  // path's new end.
  bool visit(std::uint64_t index) {
    if (index >= objectCount_ || path_.size() >= maxDepth || ++nodes_ > maxNodes_ ||
        (levels_ += path_.size() + 1) > maxLevels_)
      return false;
    const std::uint64_t at = number(tableAt_ + index * offsetSize_, offsetSize_);
    if (at < 8 || at >= tableAt_)
      return false;
    const auto marker = static_cast<unsigned char>(data_[at]);
    const unsigned type = marker >> 4;
    // Arrays, sets and dictionaries hold references; everything else is a leaf.
    if (type != 0xA && type != 0xC && type != 0xD)
      return true;
    std::uint64_t count = marker & 0xF;
    std::uint64_t firstRef = at + 1;
    if (count == 0xF) {
      // The count follows as an integer object of 1, 2, 4 or 8 bytes.
      if (firstRef >= tableAt_)
        return false;
      const auto countMarker = static_cast<unsigned char>(data_[firstRef]);
      if (countMarker >> 4 != 0x1 || (countMarker & 0xF) > 3)
        return false;
      const unsigned size = 1u << (countMarker & 0xF);
      if (tableAt_ - firstRef - 1 < size)
        return false;
      count = number(firstRef + 1, size);
      firstRef += 1 + size;
    }
    const std::uint64_t room = (tableAt_ - firstRef) / refSize_;
    if (count > room || (type == 0xD && count > room / 2))
      return false;
    path_.push_back({firstRef, type == 0xD ? count * 2 : count});
    return true;
  }

  std::string_view data_;
  std::size_t maxNodes_;
  std::size_t maxLevels_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t tableAt_ = 0;
  std::vector<Container> path_;
  std::size_t nodes_ = 0;
  std::size_t levels_ = 0;
};

bool withinLimits(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX)
    return false;
  // The library's own test decides which form it parses.
  if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())))
    return BinaryNesting(bytes).withinLimits();
  return XMLNesting(bytes).withinDepth();
}

} // namespace

Value parse(std::string_view bytes) {
  if (!withinLimits(bytes))
    return nullptr;
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  return Value(node);
}

std::string toXML(plist_t node) {
  char *xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (!xml)
    throw std::system_error(EINVAL, std::generic_category());
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

} // namespace korvel::PropertyList
