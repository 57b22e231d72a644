/*
 * Checks command arguments against expected types and words the errors for the page. There are two
 * ways in: decode_args parses argument text and returns one value per parameter or an error text,
 * while CommandArgs reads single keys from JSON that is already parsed and throws ArgsError. Both
 * use decode_value and the same message builders, so a wrong type reads alike on either path. Only
 * the text path goes through ArgsReader, which keeps the digits of integers too large for 64 bits.
 */
#include "core/command_args.h"

#include <charconv>
#include <cmath>
#include <map>

namespace tavo {

namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Reading the argument text.
//
// nlohmann::json keeps integers and floats apart as written, but an integer too large for both
// int64 and uint64 comes out as a float. Such a number was still written as an integer, so its
// error must say "integer" and show its digits: the reader notes the raw text of those numbers
// when they stand directly under a key of the top-level object.

class ArgsReader {
 public:
  // The parser fills `root` through a reference, so `root` must outlive the reader. The false
  // turns its exceptions off: bad text ends in a false result. The class comes from the library's
  // detail namespace, which is not public API and may change with an upgrade.
  explicit ArgsReader(json& root) : dom_(root, false) {}

  bool null() { return value(dom_.null()); }
  bool boolean(bool v) { return value(dom_.boolean(v)); }
  bool number_integer(json::number_integer_t v) { return value(dom_.number_integer(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return value(dom_.number_unsigned(v)); }
  bool number_float(json::number_float_t v, const std::string& raw) {
    // {"n": 18446744073709551616} arrives here with its digits as `raw` and is noted under "n".
    // 1e30 has an exponent and is a float as written, so it is not. In a top-level array the depth
    // is 1 as well, with an empty key, but decode_args looks keys up only for an object.
    if (depth_ == 1 && raw.find_first_of(".eE") == std::string::npos) wholeOutOfRange_[lastKey_] = raw;
    return value(dom_.number_float(v, raw));
  }
  bool string(std::string& v) { return value(dom_.string(v)); }
  bool binary(json::binary_t& v) { return value(dom_.binary(v)); }
  bool start_object(std::size_t n) {
    // Arrays and objects both count, so depth 1 means directly inside the outermost container.
    // Numbers in {"a": [..]} sit at depth 2 and are not noted under "a".
    ++depth_;
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    if (depth_ == 1) {
      // A repeated key: the last value wins, as in the parsed object.
      lastKey_ = k;
      // Without this, {"n": 18446744073709551616, "n": 1.5} would keep the old digits and report
      // them for the value 1.5.
      wholeOutOfRange_.erase(k);
    }
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    ++depth_;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // A template because the parser passes more than one exception type, for example one for bad
  // syntax and one for a number too large for a double.
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    failed_ = true;
    return dom_.parse_error(pos, token, ex);
  }

  bool failed() const { return failed_; }
  // Raw digits of a top-level member written as an integer beyond every 64-bit range.
  const std::string* wholeOutOfRange(const std::string& key) const {
    auto it = wholeOutOfRange_.find(key);
    return it == wholeOutOfRange_.end() ? nullptr : &it->second;
  }

 private:
  bool value(bool r) { return r; }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
  std::string lastKey_;
  std::map<std::string, std::string> wholeOutOfRange_;
  bool failed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Naming what the page sent.

void append_escaped(std::string& out, std::string_view s) {
  // Backslash escapes for the quote, the backslash and the common control characters; any other
  // control character (C0, DEL, C1) as \u{hex}. Everything else is kept as it is.
  static const char* hex = "0123456789abcdef";
  auto append_code = [&](uint32_t cp) {
    out += "\\u{";
    char buf[8];
    int n = 0;
    do {
      buf[n++] = hex[cp & 0xF];
      cp >>= 4;
    } while (cp != 0);
    while (n > 0) out += buf[--n];
    out += '}';
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for c < 0x20,
    // so UTF-8 text would be escaped as control characters.
    const auto c = static_cast<unsigned char>(s[i]);
    // Each `continue` here goes on with the loop over the text, skipping the code after the
    // switch.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_code(c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, arrive as C2 80..C2 9F.
      append_code(static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Optional types share the wording of the plain ones, so the message does not mention that null
// would be accepted too.
std::string expected_text(ArgType type) {
  switch (type) {
    case ArgType::Text:
    case ArgType::OptText: return "a string";
    case ArgType::Bool:
    case ArgType::OptBool: return "a boolean";
    case ArgType::U32: return "u32";
    case ArgType::OptU64: return "u64";
    case ArgType::I64: return "i64";
    case ArgType::F64: return "f64";
    case ArgType::TextList: return "a sequence";
  }
  return "a value";
}

bool is_optional(ArgType type) {
  return type == ArgType::OptText || type == ArgType::OptBool || type == ArgType::OptU64;
}

// ---------------------------------------------------------------------------------------------
// Decoding one value.

struct ArgFailure {
  std::string reason;
};

std::string invalid_type(const json& v, ArgType type) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected_text(type);
}

std::string invalid_value_integer(const std::string& digits, ArgType type) {
  return "invalid value: integer `" + digits + "`, expected " + expected_text(type);
}

// Returns the value or the reason it does not fit, without naming key or command; the callers add
// those. `wholeRaw` holds the digits of an integer beyond 64 bits, or is null when there are none.
// No type is converted from text: "5" is not a number and "true" is not a boolean.
std::variant<ArgValue, ArgFailure> decode_value(const json& v, ArgType type, const std::string* wholeRaw) {
  // An empty ArgValue stands for "not given", the same result that the callers produce for an
  // absent optional key.
  if (is_optional(type) && v.is_null()) return ArgValue{};
  switch (type) {
    case ArgType::Text:
    case ArgType::OptText:
      if (v.is_string()) return ArgValue{v.get<std::string>()};
      return ArgFailure{invalid_type(v, type)};
    case ArgType::Bool:
    case ArgType::OptBool:
      if (v.is_boolean()) return ArgValue{v.get<bool>()};
      return ArgFailure{invalid_type(v, type)};
    case ArgType::U32:
    case ArgType::OptU64: {
      const uint64_t max = type == ArgType::U32 ? 0xFFFFFFFFull : UINT64_MAX;
      // The unsigned test must come first, since is_number_integer is true for unsigned numbers as
      // well. The value is kept as uint64_t for both types; for U32 only the limit is lower, so
      // 4294967295 passes and 4294967296 gives "invalid value: integer `4294967296`, expected
      // u32".
      if (v.is_number_unsigned()) {
        const uint64_t n = v.get<uint64_t>();
        if (n > max) return ArgFailure{invalid_value_integer(std::to_string(n), type)};
        return ArgValue{n};
      }
      if (v.is_number_integer()) {  // signed, so negative
        return ArgFailure{invalid_value_integer(std::to_string(v.get<int64_t>()), type)};
      }
      if (v.is_number_float() && wholeRaw) return ArgFailure{invalid_value_integer(*wholeRaw, type)};
      // A float is refused even when it is whole: 5.0 gives "invalid type: floating point `5.0`,
      // expected u32".
      return ArgFailure{invalid_type(v, type)};
    }
    case ArgType::I64: {
      if (v.is_number_unsigned()) {
        const uint64_t n = v.get<uint64_t>();
        // The parser stores integers that are not negative as unsigned, so the upper bound is
        // checked before the cast: 9223372036854775807 passes and 9223372036854775808 would turn
        // negative.
        if (n > static_cast<uint64_t>(INT64_MAX)) return ArgFailure{invalid_value_integer(std::to_string(n), type)};
        return ArgValue{static_cast<int64_t>(n)};
      }
      if (v.is_number_integer()) return ArgValue{v.get<int64_t>()};
      if (v.is_number_float() && wholeRaw) return ArgFailure{invalid_value_integer(*wholeRaw, type)};
      return ArgFailure{invalid_type(v, type)};
    }
    case ArgType::F64:
      // Integers are accepted and converted, with the rounding of a double above 2^53:
      // 9007199254740993 becomes 9007199254740992.
      if (v.is_number()) return ArgValue{v.get<double>()};
      return ArgFailure{invalid_type(v, type)};
    case ArgType::TextList: {
      if (!v.is_array()) return ArgFailure{invalid_type(v, type)};
      std::vector<std::string> items;
      items.reserve(v.size());
      for (const json& item : v) {
        // One bad item refuses the whole list, and the message describes the item: ["a", 3] gives
        // "invalid type: integer `3`, expected a string".
        if (!item.is_string()) return ArgFailure{invalid_type(item, ArgType::Text)};
        items.push_back(item.get<std::string>());
      }
      return ArgValue{std::move(items)};
    }
  }
  return ArgFailure{invalid_type(v, type)};
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Writes the fewest digits that read back as the same double, always marked as a float by a ".0",
// a fraction or an exponent. Plain notation covers 1e-5 up to below 1e16; outside that the
// exponent form is used, so 1e15 gives "1000000000000000.0" and 1e16 gives "1e16".
std::string shortest_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also catches negative zero, which a test for value < 0 would miss; it comes out as
  // "-0.0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";

  // Shortest round-trip digits and their decimal exponent, from the scientific form "d.ddde±x".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // to_chars writes no terminating zero, so the length comes from the returned pointer.
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view expText = sci.substr(e + 1);
  // from_chars does not accept a leading plus sign and would leave exp10 at 0 for "+03".
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);

  const int len = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits d1 d2 ... stand for 0.d1d2... * 10^point
  if (point > 0 && point <= 16) {
    // 1500 is "1.5e+03": digits "15", point 4, so two zeros are added for "1500.0". 12.5 has
    // digits "125" and point 2, more digits than places before the point, and is split into "12"
    // and "5".
    if (len <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - len), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    // 0.00015 is "1.5e-04": digits "15", point -3, so three zeros follow "0." and the result is
    // "0.00015".
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // Here exp10 is used and not point, because one digit stands before the decimal point: 1.5e-7
    // stays "1.5e-7".
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp10);
  }
  return out;
}

// Scalars are shown with their value, arrays, objects and bytes by kind alone, so an error does
// not repeat a large argument.
std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + shortest_float_text(v.get<double>()) + "`";
    case json::value_t::string: {
      std::string out = "string \"";
      append_escaped(out, v.get_ref<const std::string&>());
      out += '"';
      return out;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unknown value";
}

// The values follow the order of `params`, with one entry for each, so a caller can read them by
// position. The first parameter that fails ends the work, and the result then holds an error and
// no values.
DecodeResult decode_args(std::string_view command, std::span<const ArgSpec> params, const std::string& argsJson,
                         bool bytesPayload) {
  DecodeResult result;
  auto fail = [&](std::string_view key, const std::string& reason) {
    result.values.clear();
    result.error = invalid_args_text(command, key, reason);
    return result;
  };
  // Comes before both the bytes check and the parse, so a command without parameters succeeds even
  // with a bytes payload or text that is not JSON.
  if (params.empty()) return result;  // nothing to read: any argument value is accepted

  if (bytesPayload) {
    const std::string key(params.front().key);
    // A bytes payload has no keys at all, so the error is put on the first parameter, even an
    // optional one.
    return fail(key, "command " + std::string(command) + " expected a value for key " + key +
                         " but the IPC call used a bytes payload");
  }

  // Text that is not JSON counts as "not an object": no key can be found in it.
  json root;
  ArgsReader reader(root);
  // The true asks for the text to end after the value, so trailing characters fail the parse.
  // After a failure `root` may hold the part read so far, which is why it is used only when
  // `parsed` is true.
  const bool parsed = json::sax_parse(argsJson, &reader, json::input_format_t::json, true) && !reader.failed();
  const bool isObject = parsed && root.is_object();

  for (const ArgSpec& param : params) {
    const std::string key(param.key);
    const json* found = nullptr;
    if (isObject) {
      auto it = root.find(key);
      if (it != root.end()) found = &*it;
    }
    if (!found) {
      if (is_optional(param.type)) {
        // An empty value keeps the positions in step with `params`. With only optional parameters,
        // even unreadable text therefore succeeds with all values empty.
        result.values.emplace_back();
        continue;
      }
      return fail(key, missing_key_reason(command, key));
    }
    auto decoded = decode_value(*found, param.type, reader.wholeOutOfRange(key));
    if (auto* failure = std::get_if<ArgFailure>(&decoded)) return fail(key, failure->reason);
    result.values.push_back(std::move(std::get<ArgValue>(decoded)));
  }
  return result;
}

// -----------------------------------------------------------------------------------------------
// CommandArgs

const json* CommandArgs::find(std::string_view key) const {
  // A null result means the key is absent or the arguments are no object; a key holding null gives
  // a pointer to that null. The pointer leads into args_, not to a copy.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void CommandArgs::missing(std::string_view key) const { fail(key, missing_key_reason(command_, key)); }

void CommandArgs::fail(std::string_view key, std::string_view reason) const {
  throw ArgsError(invalid_args_text(command_, key, reason));
}

// Reads one key and returns a value of the asked type, or an empty one for an optional key that is
// absent or null. Anything else throws.
ArgValue CommandArgs::read(std::string_view key, ArgType type) const {
  const json* found = find(key);
  if (!found) {
    if (is_optional(type)) return ArgValue{};
    // missing always throws through fail, so `found` is not null below.
    missing(key);
  }
  // The digits as written are not available from parsed JSON, so an integer beyond 64 bits is
  // described as a floating point number here.
  auto decoded = decode_value(*found, type, nullptr);
  if (auto* failure = std::get_if<ArgFailure>(&decoded)) fail(key, failure->reason);
  return std::move(std::get<ArgValue>(decoded));
}

// std::get cannot fail here: for this type decode_value yields a string or a failure, and read has
// thrown on the failure. The boolean and number readers rely on the same rule.
std::string CommandArgs::text(std::string_view key) const { return std::get<std::string>(read(key, ArgType::Text)); }

std::optional<std::string> CommandArgs::optText(std::string_view key) const {
  ArgValue v = read(key, ArgType::OptText);
  // Absent and null both end as nullopt, while an empty text is returned as a text.
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

bool CommandArgs::boolean(std::string_view key) const { return std::get<bool>(read(key, ArgType::Bool)); }

double CommandArgs::number(std::string_view key) const { return std::get<double>(read(key, ArgType::F64)); }

}  // namespace tavo
