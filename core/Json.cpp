#include "core/Json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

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
  auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return std::nullopt;
  return value;
}

ParseError::ParseError() : std::runtime_error("データが正しい形式ではないため、読み込めませんでした。") {}

nlohmann::json parseOrThrow(std::string_view bytes) {
  auto value = parse(bytes);
  if (!value)
    throw ParseError();
  return std::move(*value);
}

} // namespace korvel::Json
