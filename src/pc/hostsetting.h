// How the values of host settings are spelt, the same on Linux, in the page
// and on DOS, and how text the user gave is quoted in a message. Header
// only, so that the software PC, the DOS PC and the program that reads
// FLYOVER_FLIGHT itself share one rule without including each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hostsetting {

// `value` without the spaces and tabs around it: DOS's SET keeps a space
// typed before the Enter key.
constexpr std::string_view Trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// Whether `value` spells `keyword` (written in lower case): any case, spaces
// and tabs around it ignored, so "Free", "FREE " and "free" all spell free.
// Every value that is not a file or directory name is read so.
constexpr bool Spells(std::string_view value, std::string_view keyword) {
  value = Trimmed(value);
  if (value.size() != keyword.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

namespace detail {

// Code points that show as nothing or as a blank that is not the space:
// controls, the no-break and other spaces, zero-width characters, direction
// marks, the byte-order mark.
constexpr bool Unseen(uint32_t c) {
  constexpr uint32_t Ranges[][2] = {
      {0x00, 0x1F},     {0x7F, 0xA0},     {0xAD, 0xAD},     {0x034F, 0x034F}, {0x061C, 0x061C},
      {0x115F, 0x1160}, {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
      {0x205F, 0x206F}, {0x3000, 0x3000}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF},
  };
  for (const auto& r : Ranges) {
    if (c >= r[0] && c <= r[1]) return true;
  }
  return false;
}

// Length of the well-formed UTF-8 sequence at the start of `s` and its code
// point, or 0 when it is not one (a stray or truncated byte, an overlong
// form, a surrogate, beyond U+10FFFF).
constexpr size_t Utf8At(std::string_view s, uint32_t& code) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  size_t length = 0;
  if (b(0) < 0x80) length = 1;
  else if (b(0) >= 0xC2 && b(0) <= 0xDF) length = 2;
  else if (b(0) >= 0xE0 && b(0) <= 0xEF) length = 3;
  else if (b(0) >= 0xF0 && b(0) <= 0xF4) length = 4;
  if (length == 0 || length > s.size()) return 0;
  code = length == 1 ? b(0) : b(0) & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (b(i) & 0x3Fu);
  }
  constexpr uint32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < Least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace detail

// `text` as it can be read in a one-line message: what shows as nothing or
// as a misleading blank (controls, a byte-order mark, a no-break space) and
// bytes that are not UTF-8 become escapes, \t \n \r or \xHH for each byte;
// everything else, letters beyond ASCII included, stays as it is.
inline std::string Visible(std::string_view text) {
  constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  while (!text.empty()) {
    uint32_t code = 0;
    size_t length = detail::Utf8At(text, code);
    if (length > 0 && !detail::Unseen(code)) {
      out.append(text.substr(0, length));
    } else if (length == 1 && (code == '\t' || code == '\n' || code == '\r')) {
      out += code == '\t' ? "\\t" : code == '\n' ? "\\n" : "\\r";
    } else {
      for (size_t i = 0; i < (length > 0 ? length : 1); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        out += "\\x";
        out += Hex[byte >> 4];
        out += Hex[byte & 15];
      }
    }
    text.remove_prefix(length > 0 ? length : 1);
  }
  return out;
}

}  // namespace hostsetting
