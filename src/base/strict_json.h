// Strict JSON reading for the records the shell receives from the service, the update server and
// its own data folder, and the small writing helpers that produce the shell's own files.
//
// Reading rules, shared by every record read through this file:
// - the document is exactly one JSON value, with optional JSON whitespace (space, tab, line
//   feed, carriage return) around it; a byte order mark, trailing bytes, comments, NUL bytes
//   or invalid UTF-8 make it malformed;
// - a record is a JSON object whose keys are matched exactly; a key given twice, a missing key
//   or a value of the wrong type invalidates the record; unknown keys are skipped whatever
//   their value;
// - an unsigned field takes only an integer literal from 0 to 18446744073709551615 (no sign,
//   fraction or exponent, not quoted); a text field takes only a string.
//
// Nothing here throws (except std::bad_alloc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrin::json {

enum class ReadError : std::uint8_t {
  malformed,      // not exactly one well-formed JSON value
  missing_key,    // a required key is absent
  duplicate_key,  // a record gives the same key twice
  wrong_type,     // a value of another JSON type, or a number outside the unsigned 64-bit range
};

// A readable name for the error, for messages and test output.
std::string_view to_string(ReadError error);

// One parsed JSON value. Objects keep every member in document order, repeated keys included,
// so that the record reader can tell a key given twice. Copying is deleted: values can be
// deep, and they are only ever moved out of the parser.
class Value {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // an integer literal without sign that fits 64 bits
    other_number,      // any other number: negative (also -0), fraction, exponent, too large
    string,
    array,
    object,
  };

  Value() = default;
  explicit Value(Kind kind) : kind_(kind) {}
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // Takes nested values apart without recursion, so any nesting depth is safe.
  ~Value();

  Kind kind() const { return kind_; }
  bool is_unsigned() const { return kind_ == Kind::unsigned_integer; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_object() const { return kind_ == Kind::object; }

  // The number of an unsigned integer, the value of a boolean (0 or 1); 0 for other kinds.
  std::uint64_t number() const { return number_; }
  // The decoded text of a string; empty for other kinds.
  const std::string& text() const { return text_; }
  // The elements of an array, or the member values of an object; empty for other kinds.
  const std::vector<Value>& items() const { return items_; }
  // The member keys of an object, parallel to items(); empty for other kinds.
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  friend class Builder;

  Kind kind_ = Kind::null;
  std::uint64_t number_ = 0;
  std::string text_;
  std::vector<std::string> keys_;
  std::vector<Value> items_;
};

// Parses one document by the reading rules above. Only ReadError::malformed is returned.
Result<Value, ReadError> parse(std::string_view text);

// Reads the members of one JSON object as a record. The first failure sticks: later reads
// leave their outputs alone, and error() reports that first failure.
//
//   json::Record r(value);
//   r.u64("owner", state.owner);
//   r.text("url", click.url);
//   if (auto e = r.error()) return Err{*e};
class Record {
 public:
  // wrong_type unless `object` is a JSON object; duplicate_key when any of its keys repeats.
  explicit Record(const Value& object);

  void u64(std::string_view key, std::uint64_t& out);
  void text(std::string_view key, std::string& out);
  // The member's value when it is an array (nullptr after a failure).
  const Value* array(std::string_view key);
  // The member's value when it is an object (nullptr after a failure).
  const Value* object(std::string_view key);
  // The member's value whatever its type (nullptr after a failure).
  const Value* any(std::string_view key);

  // Optional members: an absent key leaves `out` alone and is no failure; a present one must
  // have the right type.
  void optional_text(std::string_view key, std::optional<std::string>& out);
  // True when the object has a member named `key`; records nothing.
  bool has(std::string_view key) const;

  // Records a failure found by the caller, unless one is already recorded.
  void fail(ReadError error);
  std::optional<ReadError> error() const { return error_; }

 private:
  const Value* find(std::string_view key);

  const Value& object_;
  std::optional<ReadError> error_;
};

// Writing: appends `text` as a JSON string. The quotation mark and the backslash are escaped,
// control characters as \b \f \n \r \t or \u00XX; every other byte is copied, so the caller
// passes UTF-8.
void append_string(std::string& out, std::string_view text);
void append_unsigned(std::string& out, std::uint64_t number);

}  // namespace kestrin::json
