#include "core/PropertyList.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>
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

// XML: read the way the library reads it, tracking only the elements open
// at once. The library reads its own dialect: it skips double-quoted text in
// markup and takes single quotes for plain characters, a processing
// instruction may end at the "?>" of "<?>", an internal DTD subset ends at
// the first "]>". Wherever that dialect and a strict XML reading could split
// the text differently, the file is refused: quoted text holding a bracket,
// '?', '[', ']' or the other quote, an unpaired quote, an internal subset,
// markup the library does not know. A real property list never looks like
// that, and a different reading could hide open elements from this count.
class XMLNesting {
public:
  explicit XMLNesting(std::string_view text) : text_(text), maxLevels_(levelAllowance(text.size())) {}

  bool withinLimits() {
    for (;;) {
      skipSpace();
      if (pos_ == text_.size())
        return open_.empty();
      // Between elements the library allows only white space.
      if (text_[pos_] != '<' || !markup())
        return false;
    }
  }

private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool endsName(char c) { return isSpace(c) || c == '<' || c == '>'; }
  static bool isContainer(std::string_view name) {
    return name == "plist" || name == "dict" || name == "array";
  }
  static bool isLeaf(std::string_view name) {
    return name == "key" || name == "string" || name == "integer" || name == "real" || name == "true" ||
           name == "false" || name == "data" || name == "date";
  }

  bool startsWith(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  // Moves past the first `end` after the opening; false when there is none.
  bool skipPast(std::size_t opening, std::string_view end) {
    const std::size_t found = text_.find(end, pos_ + opening);
    if (found == std::string_view::npos)
      return false;
    pos_ = found + end.size();
    return true;
  }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_]))
      ++pos_;
  }

  // Quoted text that reads the same whether quotes are skipped or not: it
  // holds nothing any markup ends or opens at.
  bool quoted() {
    const char quote = text_[pos_];
    const std::size_t end = text_.find(quote, pos_ + 1);
    if (end == std::string_view::npos)
      return false;
    const char *refused = quote == '"' ? "<>?[]'" : "<>?[]\"";
    if (text_.substr(pos_ + 1, end - pos_ - 1).find_first_of(refused) != std::string_view::npos)
      return false;
    pos_ = end + 1;
    return true;
  }

  // Moves past `end`, outside quotes; false at any of `refused` outside
  // quotes, odd quoted text or no end.
  bool markupEnd(std::string_view end, std::string_view refused) {
    while (pos_ < text_.size()) {
      if (startsWith(end)) {
        pos_ += end.size();
        return true;
      }
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        if (!quoted())
          return false;
      } else if (refused.find(c) != std::string_view::npos) {
        return false;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  bool markup() {
    if (startsWith("<?")) {
      // The library's search for "?>" starts at the '?' of "<?".
      if (startsWith("<?>"))
        return false;
      pos_ += 2;
      return markupEnd("?>", "<>");
    }
    if (startsWith("<!--"))
      return skipPast(4, "-->");
    if (startsWith("<!DOCTYPE")) {
      // Only the external form: no internal subset.
      pos_ += 9;
      return markupEnd(">", "<[]");
    }
    if (startsWith("<!"))
      return false;
    return element();
  }

  // A start or end tag as the library splits it: the name runs to white
  // space or a bracket, and a '/' just before the closing '>' makes the
  // element empty.
  bool element() {
    const std::size_t nameAt = ++pos_;
    while (pos_ < text_.size() && !endsName(text_[pos_]))
      ++pos_;
    std::string_view name = text_.substr(nameAt, pos_ - nameAt);
    const std::size_t nameEnd = pos_;
    if (!markupEnd(">", "<"))
      return false;
    const bool empty = text_[pos_ - 2] == '/';
    if (empty && nameEnd == pos_ - 1)
      name.remove_suffix(1);

    if (name.starts_with('/')) {
      name.remove_prefix(1);
      if (open_.empty() || open_.back() != name)
        return false;
      open_.pop_back();
      return true;
    }
    if (!isContainer(name) && !isLeaf(name))
      return false;
    // The element's own level, below those open.
    if (open_.size() >= maxDepth || (levels_ += open_.size() + 1) > maxLevels_)
      return false;
    if (empty)
      return true;
    if (isContainer(name)) {
      open_.push_back(name);
      return true;
    }
    return text(name);
  }

  // A value's text up to its end tag: the library takes comments and CDATA
  // in it, and no other markup.
  bool text(std::string_view name) {
    for (;;) {
      const std::size_t at = text_.find('<', pos_);
      if (at == std::string_view::npos)
        return false;
      pos_ = at;
      if (startsWith("<!--")) {
        if (!skipPast(4, "-->"))
          return false;
      } else if (startsWith("<![CDATA[")) {
        if (!skipPast(9, "]]>"))
          return false;
      } else {
        if (!startsWith("</"))
          return false;
        pos_ += 2;
        if (!startsWith(name))
          return false;
        pos_ += name.size();
        skipSpace();
        if (pos_ == text_.size() || text_[pos_] != '>')
          return false;
        ++pos_;
        return true;
      }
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

// The children of one container in order, through the library's iterators.
class Children {
public:
  explicit Children(plist_t node) : node_(node), type_(plist_get_node_type(node)) {
    if (type_ == PLIST_ARRAY)
      plist_array_new_iter(node, &iter_);
    else if (type_ == PLIST_DICT)
      plist_dict_new_iter(node, &iter_);
  }
  Children(Children &&other) noexcept
      : node_(other.node_), type_(other.type_), iter_(std::exchange(other.iter_, nullptr)) {}
  Children(const Children &) = delete;
  Children &operator=(const Children &) = delete;
  Children &operator=(Children &&) = delete;
  ~Children() { std::free(iter_); }

  plist_t node() const { return node_; }

  // Null after the last child.
  plist_t next() {
    plist_t child = nullptr;
    if (type_ == PLIST_ARRAY)
      plist_array_next_item(node_, iter_, &child);
    else if (type_ == PLIST_DICT)
      plist_dict_next_item(node_, iter_, nullptr, &child);
    return child;
  }

private:
  plist_t node_;
  plist_type type_;
  void *iter_ = nullptr;
};

// The tree as built, walked without recursion: the verdict on what the
// library made, whatever the check above took the bytes for.
bool treeWithinLimits(plist_t root, std::size_t bytes) {
  const std::size_t maxNodes = nodeAllowance(bytes);
  const std::size_t maxLevels = levelAllowance(bytes);
  std::vector<Children> path;
  path.emplace_back(root);
  std::size_t nodes = 1;
  std::size_t levels = 1;
  while (!path.empty()) {
    plist_t child = path.back().next();
    if (!child) {
      path.pop_back();
      continue;
    }
    const std::size_t depth = path.size() + 1;
    if (depth > maxDepth || ++nodes > maxNodes || (levels += depth) > maxLevels)
      return false;
    path.emplace_back(child);
  }
  return true;
}

// Frees a tree of any depth. The library frees recursively, so every node
// on each 256th level is freed on its own once everything below it is gone,
// and no free goes further down than 256 levels. Each such node is the first
// child its parent has left (with its key before it in a dictionary), so
// taking it out of the parent's list is quick; the parent's index of its
// children is not read again, only freed with the parent.
void freeFlat(plist_t root) {
  constexpr std::size_t slice = 256;
  auto freeChild = [](plist_t child) {
    if (plist_t key = plist_dict_item_get_key(child))
      plist_free(key);
    plist_free(child);
  };
  std::vector<Children> path;
  path.emplace_back(root);
  while (!path.empty()) {
    if (plist_t child = path.back().next()) {
      path.emplace_back(child);
      continue;
    }
    const plist_t done = path.back().node();
    const std::size_t depth = path.size();
    path.pop_back();
    if (!path.empty() && depth % slice == 0)
      freeChild(done);
  }
  plist_free(root);
}

} // namespace

bool withinLimits(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX)
    return false;
  // The library's own test decides which form it parses.
  if (plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())))
    return BinaryNesting(bytes).withinLimits();
  return XMLNesting(bytes).withinLimits();
}

Value parse(std::string_view bytes) { return withinLimits(bytes) ? build(bytes) : nullptr; }

Value build(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX)
    return nullptr;
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  if (node && !treeWithinLimits(node, bytes.size())) {
    freeFlat(node);
    return nullptr;
  }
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
