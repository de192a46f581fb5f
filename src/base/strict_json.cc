#include "base/strict_json.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

namespace kestrin::json {

std::string_view to_string(ReadError error) {
  switch (error) {
    case ReadError::malformed:
      return "malformed";
    case ReadError::missing_key:
      return "missing_key";
    case ReadError::duplicate_key:
      return "duplicate_key";
    case ReadError::wrong_type:
      return "wrong_type";
  }
  return "unknown";
}

Value::~Value() {
  // Values with nested arrays or objects below them are moved onto a heap stack and taken
  // apart there, so every destructor that runs sees at most leaves below it: the call depth
  // stays at two whatever the nesting of the document.
  std::vector<Value> stack;
  const auto take_nested = [&stack](std::vector<Value>& items) {
    for (Value& child : items) {
      if (!child.items_.empty()) stack.push_back(std::move(child));
    }
  };
  take_nested(items_);
  while (!stack.empty()) {
    Value last = std::move(stack.back());
    stack.pop_back();
    take_nested(last.items_);
  }
}

// Builds a Value from nlohmann's SAX events. Numbers keep the distinction nlohmann's lexer
// makes: number_unsigned only for an unsigned literal within 64 bits; number_integer for
// negative literals (also "-0"); number_float for fractions, exponents and literals too large
// for 64 bits. Every error ends the parse through parse_error returning false, so nlohmann
// never throws here.
class Builder {
 public:
  using Json = nlohmann::json;

  bool null() { return add(Value(Value::Kind::null)); }
  bool boolean(bool b) {
    Value v(Value::Kind::boolean);
    v.number_ = b ? 1 : 0;
    return add(std::move(v));
  }
  bool number_integer(Json::number_integer_t /*n*/) {
    return add(Value(Value::Kind::other_number));
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    Value v(Value::Kind::unsigned_integer);
    v.number_ = n;
    return add(std::move(v));
  }
  bool number_float(Json::number_float_t /*n*/, const Json::string_t& /*literal*/) {
    return add(Value(Value::Kind::other_number));
  }
  bool string(Json::string_t& s) {
    Value v(Value::Kind::string);
    v.text_ = std::move(s);
    return add(std::move(v));
  }
  bool binary(Json::binary_t& /*b*/) { return false; }  // not produced by the JSON format

  bool start_object(std::size_t /*size*/) {
    open_.emplace_back(Value::Kind::object);
    return true;
  }
  bool key(Json::string_t& k) {
    open_.back().keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) {
    open_.emplace_back(Value::Kind::array);
    return true;
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& /*error*/) {
    return false;
  }

  Value take_root() && { return std::move(root_); }

 private:
  bool add(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else {
      open_.back().items_.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<Value> open_;  // the arrays and objects being filled, outermost first
  Value root_;
};

Result<Value, ReadError> parse(std::string_view text) {
  // nlohmann skips a leading UTF-8 byte order mark silently, and its lexer takes a NUL byte
  // for the end of the input, so "{}\0garbage" would pass. Neither belongs in a document: a
  // raw NUL is not JSON whitespace and not allowed inside a string.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return Err{ReadError::malformed};
  }
  Builder builder;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const bool ok =
      nlohmann::json::sax_parse(begin, end, &builder, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return Err{ReadError::malformed};
  return std::move(builder).take_root();
}

Record::Record(const Value& object) : object_(object) {
  if (!object.is_object()) {
    error_ = ReadError::wrong_type;
    return;
  }
  std::vector<std::string_view> keys(object.keys().begin(), object.keys().end());
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
    error_ = ReadError::duplicate_key;
  }
}

const Value* Record::find(std::string_view key) {
  if (error_) return nullptr;
  const auto& keys = object_.keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &object_.items()[i];
  }
  error_ = ReadError::missing_key;
  return nullptr;
}

void Record::u64(std::string_view key, std::uint64_t& out) {
  const Value* v = find(key);
  if (v == nullptr) return;
  if (!v->is_unsigned()) {
    error_ = ReadError::wrong_type;
    return;
  }
  out = v->number();
}

void Record::text(std::string_view key, std::string& out) {
  const Value* v = find(key);
  if (v == nullptr) return;
  if (!v->is_string()) {
    error_ = ReadError::wrong_type;
    return;
  }
  out = v->text();
}

const Value* Record::array(std::string_view key) {
  const Value* v = find(key);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) {
    error_ = ReadError::wrong_type;
    return nullptr;
  }
  return v;
}

const Value* Record::object(std::string_view key) {
  const Value* v = find(key);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) {
    error_ = ReadError::wrong_type;
    return nullptr;
  }
  return v;
}

const Value* Record::any(std::string_view key) { return find(key); }

void Record::optional_text(std::string_view key, std::optional<std::string>& out) {
  if (error_ || !has(key)) return;
  std::string text;
  this->text(key, text);
  if (!error_) out = std::move(text);
}

bool Record::has(std::string_view key) const {
  if (!object_.is_object()) return false;
  const auto& keys = object_.keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void Record::fail(ReadError error) {
  if (!error_) error_ = error;
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_unsigned(std::string& out, std::uint64_t number) {
  char buf[20];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  (void)ec;  // 20 digits always suffice for 64 bits
  out.append(buf, end);
}

}  // namespace kestrin::json
