// JSON: lenient decoding into records and the encoding the system writes. Boost.JSON underneath.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ombrix::json {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Parses a whole JSON text; trailing non-space is an error. Errors read like "unexpected end of JSON
// input" and "invalid character 'x' looking for beginning of value"; nesting deeper than 1000 is
// "exceeded max depth". Malformed UTF-8 in strings becomes U+FFFD.
Result<value> parse(std::string_view text);
// A place in a text, both counted from 1; columns count characters, not bytes.
struct textPosition {
  size_t line = 1;
  size_t column = 1;
};
textPosition positionOf(std::string_view text, size_t offset);
// parse, telling where a syntax error was found.
Result<value> parse(std::string_view text, textPosition& stopped);
// Parses the first JSON value of a stream, after any white space, as a stream decoder reading one
// value does: the bytes after it are not looked at. The errors are parse's.
Result<value> parseFirst(std::string_view text);
// Parses a text that must hold an object (anything else is a wrong-type error).
Result<object> parseObject(std::string_view text);

// The member for a record field: names match ignoring letter case, an exact match preferred;
// when several members match, the last one counts. Null when absent.
const value* member(const object& obj, std::string_view key);

// A value's kind as wrong-type errors name it: "string", "bool", "array", "object", "null" or "number".
std::string kindName(const value& v);

// Field readers with the lenient rules: an absent member or null keeps `out` unchanged
// (readStringList empties it on null); a wrong type or a number that does not fit is an error:
// "json: cannot unmarshal string into field prefix_len of type int",
// "json: cannot unmarshal number -1 into field lease_seconds of type uint32".
Status readString(const object& obj, std::string_view key, std::string& out);
Status readBool(const object& obj, std::string_view key, bool& out);
Status readInt(const object& obj, std::string_view key, int64_t& out,
               int64_t min = std::numeric_limits<int64_t>::min(), int64_t max = std::numeric_limits<int64_t>::max());
Status readUint32(const object& obj, std::string_view key, uint32_t& out);
Status readStringList(const object& obj, std::string_view key, std::vector<std::string>& out);

// Compact encoding: members in insertion order, "<", ">" and "&" as \u003c \u003e \u0026, numbers in the
// shortest form that reads back the same (1, 0.5, 1e-7, 1e+21), NaN and infinities as null, no final line feed.
std::string encode(const value& v);
// The same with a line break and `indent` per level (settings.json uses two spaces).
std::string encodeIndent(const value& v, std::string_view indent);

}  // namespace ombrix::json
