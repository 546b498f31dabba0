// UTF-8 sequences: how long each is, and whether a text is well formed.
#include "present/utf8.hpp"

namespace fyldra::present {

// The caller must keep pos inside text, as the first byte is read without a check. bad_length is
// written only when 0 is returned.
std::size_t utf8_sequence(std::string_view text, std::size_t pos,
                          std::size_t& bad_length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  // These bounds apply to the first continuation byte alone. E0 and F0 raise the lower one to shut
  // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 lowers it to stop
  // at U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    bad_length = 1;
    return 0;
  }
  std::size_t taken = 0;
  while (taken < need) {
    const std::size_t at = pos + 1 + taken;
    if (at >= text.size()) {
      break;
    }
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < low || byte > high) {
      break;
    }
    ++taken;
    // Later continuation bytes have the full range again, whatever the lead byte was.
    low = 0x80;
    high = 0xBF;
  }
  if (taken == need) {
    return need + 1;
  }
  // The lead and the accepted bytes form the subpart; the byte that failed is left to start the
  // next sequence. E2 82 41 gives 2, and 41 is then read as "A".
  bad_length = taken + 1;
  return 0;
}

std::size_t utf8_step(std::string_view text, std::size_t pos) {
  std::size_t bad = 0;
  const std::size_t length = utf8_sequence(text, pos, bad);
  return length == 0 ? bad : length;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence(text, pos, bad);
    if (length == 0) {
      return false;
    }
    pos += length;
  }
  return true;
}

}  // namespace fyldra::present
