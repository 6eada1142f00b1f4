#include "core/Json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Utf8.hpp"

namespace korvel::Json {

namespace {

void writeString(std::string &out, const std::string &raw) {
  // Strings may hold bytes from outside (arguments, file names); a state file
  // with invalid UTF-8 would be unreadable for every later parse.
  const std::string text = Utf8::decodeLossy(raw);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '/':
      out += "\\/";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (c < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
        out += buffer;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

void writeDouble(std::string &out, double value) {
  if (!std::isfinite(value)) {
    // JSON has no form for these; the state files never hold them.
    out += "null";
    return;
  }
  // Integral values print without a fraction, as the platform's writer does.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    out += std::to_string(static_cast<long long>(value));
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

template <typename Value> void writeValue(std::string &out, const Value &value, Style style, int depth) {
  const bool pretty = style == Style::pretty;
  auto newline = [&](int level) {
    if (pretty) {
      out += '\n';
      out.append(static_cast<std::size_t>(level) * 2, ' ');
    }
  };
  const bool container =
      value.type() == nlohmann::json::value_t::object || value.type() == nlohmann::json::value_t::array;
  if (container && static_cast<std::size_t>(depth) >= maxDepth)
    throw TooDeep();
  switch (value.type()) {
  case nlohmann::json::value_t::object: {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first)
        out += ',';
      first = false;
      newline(depth + 1);
      writeString(out, it.key());
      out += pretty ? " : " : ":";
      writeValue(out, it.value(), style, depth + 1);
    }
    newline(depth);
    out += '}';
    return;
  }
  case nlohmann::json::value_t::array: {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto &element : value) {
      if (!first)
        out += ',';
      first = false;
      newline(depth + 1);
      writeValue(out, element, style, depth + 1);
    }
    newline(depth);
    out += ']';
    return;
  }
  case nlohmann::json::value_t::string:
    writeString(out, value.template get_ref<const std::string &>());
    return;
  case nlohmann::json::value_t::boolean:
    out += value.template get<bool>() ? "true" : "false";
    return;
  case nlohmann::json::value_t::number_integer:
    out += std::to_string(value.template get<std::int64_t>());
    return;
  case nlohmann::json::value_t::number_unsigned:
    out += std::to_string(value.template get<std::uint64_t>());
    return;
  case nlohmann::json::value_t::number_float:
    writeDouble(out, value.template get<double>());
    return;
  case nlohmann::json::value_t::null:
  case nlohmann::json::value_t::binary:
  case nlohmann::json::value_t::discarded:
    out += "null";
    return;
  }
}

// Builds the tree while parsing, refusing the first array or object that
// would open past maxDepth, so deep input costs neither time nor memory.
// Like the library's own builder, a repeated key keeps its last value.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
  nlohmann::json root;

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t &) override { return put(value); }
  bool string(string_t &value) override { return put(std::move(value)); }
  bool binary(binary_t &) override { return false; }

  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool key(string_t &name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

private:
  // Where a new value goes: the root, the end of the open array, or the
  // open object's member named by the last key. A container is only ever
  // added to while it is the innermost open one, so the pointers stay valid.
  nlohmann::json &place(nlohmann::json value) {
    if (open_.empty()) {
      root = std::move(value);
      return root;
    }
    nlohmann::json &parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    nlohmann::json &member = parent[key_];
    member = std::move(value);
    return member;
  }

  bool put(nlohmann::json value) {
    place(std::move(value));
    return true;
  }

  bool open(nlohmann::json container) {
    if (open_.size() >= maxDepth)
      return false;
    open_.push_back(&place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<nlohmann::json *> open_;
  std::string key_;
};

} // namespace

std::string write(const nlohmann::json &value, Style style) {
  std::string out;
  writeValue(out, value, style, 0);
  return out;
}

std::string write(const nlohmann::ordered_json &value, Style style) {
  std::string out;
  writeValue(out, value, style, 0);
  return out;
}

std::optional<nlohmann::json> parse(std::string_view bytes) {
  TreeBuilder builder;
  bool complete = false;
  try {
    complete = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder);
  } catch (const nlohmann::json::exception &) {
    complete = false;
  }
  if (!complete)
    return std::nullopt;
  return std::move(builder.root);
}

TooDeep::TooDeep() : std::runtime_error("データの入れ子が深すぎるため、保存できませんでした。") {}

ParseError::ParseError() : std::runtime_error("データが正しい形式ではないため、読み込めませんでした。") {}

nlohmann::json parseOrThrow(std::string_view bytes) {
  auto value = parse(bytes);
  if (!value)
    throw ParseError();
  return std::move(*value);
}

} // namespace korvel::Json
