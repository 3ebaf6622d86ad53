// Plain readings of JSON, written for clarity rather than speed, that the
// JSON unit's tests and fuzzers hold its scanners to: the grammar by
// recursive descent, the poll form a byte at a time, and a string's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jsonref {

inline bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The poll form's data for a valid document, a byte at a time.
inline std::string pollData(std::string_view doc) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < doc.size(); i++) {
    char c = doc[i];
    std::string_view three = doc.substr(i, 3);
    if (!inString) {
      if (isWs(c)) continue;
      out += c;
      inString = c == '"';
    } else if (c == '\\') {
      out += doc.substr(i, 2);
      i++;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (three == "\xe2\x80\xa8" || three == "\xe2\x80\xa9") {
      out += three == "\xe2\x80\xa8" ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
      inString = c != '"';
    }
  }
  return out;
}

// The grammar read by recursive descent; string gives the text of a
// string literal that starts at the reader's position.
class Reader {
 public:
  static bool valid(std::string_view s) {
    Reader r(s);
    r.ws();
    if (!r.value()) return false;
    r.ws();
    return r.i_ == s.size();
  }

  // The whole of s is one string literal: its text, escapes decoded to
  // UTF-8 (a pair of \u escapes for a character beyond U+FFFF).
  static bool stringText(std::string_view s, std::string& text) {
    Reader r(s);
    return r.at('"', '"') && r.string(&text) && r.i_ == s.size();
  }

 private:
  explicit Reader(std::string_view s) : s_(s) {}

  bool at(char lo, char hi) const { return i_ < s_.size() && s_[i_] >= lo && s_[i_] <= hi; }
  bool take(char c) {
    if (!at(c, c)) return false;
    i_++;
    return true;
  }
  void ws() {
    while (i_ < s_.size() && isWs(s_[i_])) i_++;
  }
  bool digits() {
    if (!at('0', '9')) return false;
    while (at('0', '9')) i_++;
    return true;
  }

  bool value() {
    if (at('{', '{') || at('[', '[')) return container();
    if (at('"', '"')) return string(nullptr);
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    take('-');
    if (!take('0')) {
      if (!at('1', '9')) return false;
      digits();
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool container() {
    bool object = take('{');
    char close = object ? '}' : ']';
    i_ += !object;
    if (++depth_ > 10000) return false;
    ws();
    if (!take(close)) {
      do {
        ws();
        if (object) {
          if (!at('"', '"') || !string(nullptr)) return false;
          ws();
          if (!take(':')) return false;
          ws();
        }
        if (!value()) return false;
        ws();
      } while (take(','));
      if (!take(close)) return false;
    }
    depth_--;
    return true;
  }

  static void putUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 63));
      out += char(0x80 | (c & 63));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 63));
      out += char(0x80 | ((c >> 6) & 63));
      out += char(0x80 | (c & 63));
    }
  }

  bool hex4(uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; k++, i_++) {
      if (!at('0', '9') && !at('a', 'f') && !at('A', 'F')) return false;
      char c = s_[i_];
      v = v * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return true;
  }

  bool string(std::string* text) {
    i_++;
    for (;;) {
      if (i_ == s_.size() || (unsigned char)s_[i_] < 0x20) return false;
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') {
        if (text) *text += c;
        continue;
      }
      if (i_ == s_.size()) return false;
      c = s_[i_++];
      if (c == 'u') {
        uint32_t u;
        if (!hex4(u)) return false;
        if (u >= 0xD800 && u < 0xDC00 && s_.substr(i_, 2) == "\\u") {
          size_t back = i_;
          i_ += 2;
          uint32_t low;
          if (hex4(low) && low >= 0xDC00 && low < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          } else {
            i_ = back;
          }
        }
        if (text) putUtf8(*text, u);
        continue;
      }
      size_t k = std::string_view("\"\\/bfnrt").find(c);
      if (k == std::string_view::npos) return false;
      if (text) *text += "\"\\/\b\f\n\r\t"[k];
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
};

// Valid UTF-8: shortest forms, no surrogates, nothing beyond U+10FFFF.
inline bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = [&](size_t k) { return i + k < s.size() ? (unsigned char)s[i + k] : 0u; };
    unsigned c = b(0);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((b(k) & 0xC0) != 0x80) return false;
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F) || (c == 0xF0 && b(1) < 0x90) ||
        (c == 0xF4 && b(1) > 0x8F))
      return false;
    i += n;
  }
  return true;
}

// s with every byte that does not start or belong to a valid UTF-8
// sequence replaced by U+FFFD, one for each such byte.
inline std::string replaceInvalid(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 0;
    for (size_t k = 1; k <= 4 && i + k <= s.size(); k++) {
      if (validUtf8(s.substr(i, k))) {
        n = k;
        break;
      }
    }
    if (n) {
      out += s.substr(i, n);
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      i++;
    }
  }
  return out;
}

}  // namespace jsonref
